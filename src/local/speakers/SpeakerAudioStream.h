#pragma once

#include "core/speakers/SpeakerWindow.h"
#include "local/library/DescriptorAudioFile.h"
#include "local/library/SpeakerAudioDescriptor.h"
#include "platform/audio/Resampler.h"

namespace orvane {

// A recording as speaker models hear it: 16 kHz, and only the channel that is loudest in its first 16,384 frames.
// The file is checked again for every block. Fails with SpeakerError::invalidSource, or with Cancelled.
// `descriptor` must outlive it. Not thread-safe.
class SpeakerAudioStream {
public:
    SpeakerAudioStream(const SpeakerAudioDescriptor& descriptor, std::stop_token stop);

    // The next `count` samples; fewer only at the end. Use either this or next(), not both.
    std::vector<float> read(std::size_t count);

    // Windows of 30 s that overlap by 5 s; nothing after the last. Fails with resourceLimit beyond 2048 of them.
    std::optional<SpeakerWindow> next();

    // Up to 30 s from anywhere in the recording.
    static SpeakerWindow crop(const SpeakerAudioDescriptor& descriptor, FrameRange frames, const std::stop_token& stop);

private:
    std::vector<float> readBlock();
    void fill(std::size_t count);

    const SpeakerAudioDescriptor& descriptor_;
    std::stop_token stop_;
    DescriptorAudioFile file_;
    Resampler resampler_;
    std::size_t channel_ = 0;
    // Converted, and not handed out yet.
    std::vector<float> pending_;
    bool ended_ = false;
    std::size_t windowCount_ = 0;
};

} // namespace orvane
