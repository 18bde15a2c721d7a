/*
 * Takes over the open file of one chunk and accepts it only after its size and then its digest
 * have been checked, so an oversized file is refused without being read.
 */
#include "local/hosted/ManagedAudio.h"

#include "core/hosted/ManagedFailure.h"
#include "core/post/PostTranscriptionError.h"
#include "platform/files/Files.h"

#include <utility>

namespace orvane {

// byteSize_ is measured on reader_, so reader_ has to stay declared before it.
ManagedAudio::ManagedAudio(FileDescriptor reader, GeminiPostProtocol::AudioType type, std::string expectedDigest,
                           const std::stop_token& stop)
    : reader_(std::move(reader)), byteSize_(reader_.size()), sha256_(std::move(expectedDigest)), type_(type) {
    require(std::cmp_less_equal(byteSize_, GeminiPostProtocol::maximumBytes), ManagedFailure::audioTooLarge);
    require(byteSize_ > 0 && hashFile(reader_, stop) == sha256_, PostTranscriptionError::conflict);
}

} // namespace orvane
