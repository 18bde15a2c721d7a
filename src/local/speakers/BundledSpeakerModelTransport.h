#pragma once

#include "local/speakers/SpeakerModelTransport.h"
#include "platform/files/FileDescriptor.h"

#include <atomic>

namespace orvane {

// Copies the files of a manifest out of a folder of the bundle, where they lie by their paths. It serves exactly the
// files of its manifest and reads no path that a caller made up. Once cancelled it stays so.
class BundledSpeakerModelTransport : public SpeakerModelTransport {
public:
    static constexpr std::size_t pieceBytes = 65'536;

    BundledSpeakerModelTransport(Path directory, SpeakerModelManifest manifest)
        : directory_(std::move(directory)), manifest_(std::move(manifest)) {}

    // Fails with SpeakerError::invalidModel for a request or a file that is not the manifest's, modelMissing when the
    // folder is missing, and Cancelled.
    void download(const SpeakerModelRequest& request, const Consume& consume, const std::stop_token& stop) override;
    void cancel() override { cancelled_ = true; }

private:
    void checkCancelled(const std::stop_token& stop) const;

    const Path directory_;
    const SpeakerModelManifest manifest_;
    std::atomic<bool> cancelled_ = false;
};

} // namespace orvane
