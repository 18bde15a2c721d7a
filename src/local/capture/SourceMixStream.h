#pragma once

#include "core/capture/CapturePacket.h"
#include "platform/audio/Resampler.h"

#include <optional>

namespace orvane {

// One source on its way into the mix: its audio as mono at 48 kHz, from the first frame that is not mixed yet.
// Positions are frames of the mix. Fails with Error<SourceCaptureError>. Not thread-safe.
class SourceMixStream {
public:
    // What would lie before `mixedFrames` is dropped.
    SourceMixStream(const CaptureFormat& format, std::int64_t start, std::int64_t mixedFrames);

    std::int64_t start() const { return start_; }
    // The first frame that it has neither audio nor silence for.
    std::int64_t end() const { return origin_ + std::ssize(samples_); }
    // What waits to be mixed since the last gap.
    std::int64_t heldFrames() const { return end() - std::max(cursor_, gapEnd_); }

    void append(const CapturePacket& packet);
    // The next packet belongs at `frame`, with silence before it.
    void resumeAt(std::int64_t frame);
    // Stands in silence up to `frame` for audio that is late, and will drop that audio when it comes.
    void padTo(std::int64_t frame);
    // Takes in what the resampler still holds.
    void finish();
    // Adds its share of the block that begins at `base`. Blocks come in order.
    void mixInto(std::span<float> block, std::int64_t base, float gain);

private:
    void dropLate(std::size_t firstNew);
    void flush(std::int64_t limit);
    void addGap(std::int64_t frame);

    CaptureFormat format_;
    std::int64_t start_;
    // The frames of samples_[0], of the next sample to be mixed, and of the end of the last gap.
    std::int64_t origin_ = start_;
    std::int64_t cursor_ = start_;
    std::int64_t gapEnd_ = start_;
    // Frames still to come whose place is already taken.
    std::int64_t discard_;
    std::vector<float> samples_;
    // Present from the first packet to the next gap.
    std::optional<Resampler> resampler_;
};

} // namespace orvane
