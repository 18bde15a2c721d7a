#pragma once

#include "local/library/ImportProgress.h"
#include "platform/files/FileDescriptor.h"

#include <stop_token>

namespace orvane::AudioIO {

// Copies all of `source` into `output`, syncs that, and gives the SHA-256 of what it copied; hashFile() gives the
// same of a file that stays where it is. Progress comes before the first piece and after each. A `totalBytes` of 0
// fails with invalidAudio, and a source that does not hold `totalBytes` with a RefusedSource that it was changing:
// the copy stops where the source grows past it. After a failure the caller removes `output`.
std::string copy(const FileDescriptor& source, const FileDescriptor& output, std::int64_t totalBytes,
                 const std::stop_token& stop = {}, const ImportProgressHandler& progress = {});

} // namespace orvane::AudioIO
