#pragma once

#include "local/library/DescriptorAudioFile.h"
#include "platform/audio/Resampler.h"

namespace orvane {

// A recording as 16 kHz mono, cut into consecutive WAV chunks that join without a seam. Each frame is taken from its
// loudest channel, so that a voice on one side keeps its level and opposite phases do not cancel.
// It only moves forward. Fails with PostTranscriptionError::invalidInput, or as the file does, and is then of no
// further use. Not thread-safe.
class PostAudioStream {
public:
    // The length of such audio at 16 kHz, rounded up. The stream yields exactly this.
    static std::int64_t totalFrames(const AudioMetadata& metadata);

    // `file` must have `metadata`.
    PostAudioStream(const FileDescriptor& file, const AudioMetadata& metadata, const std::stop_token& stop = {});

    std::int64_t position() const { return position_; }
    bool atEnd() const { return position_ == total_; }

    // A WAV file of `limit` frames from `startFrame` on, or of those that are left.
    std::string cut(std::int64_t startFrame, std::int64_t limit, const std::stop_token& stop = {});

private:
    // At least one frame and at most `limit`, valid until the next call.
    std::span<const float> take(std::int64_t limit, const std::stop_token& stop);
    void refill();

    DescriptorAudioFile file_;
    Resampler resampler_;
    std::int64_t total_;
    std::int64_t position_ = 0;
    std::vector<float> input_;
    std::vector<float> output_;
    std::size_t outputIndex_ = 0;
};

} // namespace orvane
