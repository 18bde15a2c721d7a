#pragma once

#include "local/capture/SourceCaptureBackend.h"
#include "support/platform/TestAudio.h"

#include <atomic>

namespace orvane::test {

// A microphone and system audio that hear what the test plays. Set the fields before a start or a resume.
class ScriptedSources final : public SourceCaptureBackend {
public:
    // Runs within start(), once the epoch has begun. It may play, or throw.
    std::function<void()> onStart;
    // Has start() then wait until it is cancelled.
    bool hangs = false;
    std::atomic<SourceStopResult> outcome = SourceStopResult::confirmed;
    // As a backend that can leave audio with its source. One that cannot offers at once, and what finds no room is
    // dropped.
    bool waitsForRoom = true;

    Task<> start(std::shared_ptr<SourceCaptureBuffer> queue, Uuid epoch) override;
    Task<> stop() override;
    Task<SourceStopResult> stopOutcome() override;

    // Offers both side by side, each where its source left off, as fast as the queue has room. Either may be empty.
    // Says whether all of it was taken; it stops at the first offer that was not.
    bool play(const Sound& microphone, const Sound& system);
    // The source's next audio comes that much later.
    void skip(CaptureSourceRole role, Duration duration) { anchors_[role] += duration.count(); }

    // Of the latest start.
    SourceCaptureBuffer& queue() const { return *queue_; }
    bool isOpen() const { return open_; }
    bool isWaiting() const { return waiting_; }

private:
    bool offerNext(CaptureSourceRole role, const Sound& sound, std::size_t& played);

    std::shared_ptr<SourceCaptureBuffer> queue_;
    Uuid epoch_;
    std::int64_t epochStart_ = 0;
    std::map<CaptureSourceRole, std::int64_t> anchors_;
    std::map<CaptureSourceRole, std::int64_t> frames_;
    std::atomic<bool> open_ = false;
    std::atomic<bool> waiting_ = false;
};

} // namespace orvane::test
