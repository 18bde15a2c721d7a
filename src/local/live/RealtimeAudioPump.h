#pragma once

#include "base/Clock.h"
#include "core/live/RealtimeAudio.h"
#include "local/live/RealtimeCaptureTee.h"

#include <deque>
#include <thread>

namespace orvane {

struct RealtimeAudioPacket {
    // In the converted stream.
    std::int64_t startFrame = 0;
    std::string data;

    std::int64_t frameCount() const { return RealtimeAudio::frameCount(data); }
};

// Converts the audio of a tee as it arrives, on a thread of its own, and queues it for the engine.
// The output ends once: cleanly when the tee has ended, or with a gap, after which nothing is delivered. That is the
// tee's gap, `overflow` for a full queue, `format` for audio that cannot be converted, or `cancelled`. A pump that
// skips its backlog instead drops as much as the newest needs, and goes on: it keeps the oldest quarter of the queue
// whole and drops the audio after it, so that what it skips lies in stretches between whole ones; before the engine
// has taken any, it drops the oldest. It is
// behind from a skip until the engine has taken all that waits, or the input has ended. The packet after a skip starts
// later than the one before it ends, and every frame skipped is counted, so that the stream keeps the time of the
// recording.
// Thread-safe.
class RealtimeAudioPump {
public:
    // How long an engine may take to start, and how much audio must be able to wait for it meanwhile.
    static constexpr std::chrono::seconds startupBudget(bool processesOnDevice) {
        return processesOnDevice ? 35s : 15s;
    }
    static constexpr int startupBufferedSeconds(bool processesOnDevice) {
        return static_cast<int>((startupBudget(processesOnDevice) + 3s).count());
    }

    // The queue holds three seconds, or six with low latency; `bufferedSeconds` can raise that, up to two minutes.
    explicit RealtimeAudioPump(std::shared_ptr<RealtimeCaptureTee> tee, bool lowLatency = false,
                               std::optional<int> bufferedSeconds = std::nullopt,
                               RealtimeBacklog backlog = RealtimeBacklog::ends);

    std::optional<RealtimeAudioPacket> pop();
    RealtimeOutputSnapshot snapshot() const;
    // What the engine never heard, up to the converted frames: what the pump dropped, and what the tee skipped.
    std::vector<RealtimeSkippedSpan> skippedSpans() const;
    // Also gives an output that has ended cleanly its gap.
    void cancel();
    // For a pump that skips its backlog: the engine hears nothing more, and all that waits for it and all that is
    // still to come is skipped, so that it can finish on what it has heard. Nothing for a pump that does not skip.
    void skipTheRest();

private:
    void convert(const std::stop_token& stop);
    bool enqueue(std::string data, std::int64_t sourceFrames, std::int64_t skippedFrames);
    void giveUpAfterTheWholeStretch();
    void skip(std::int64_t frames);
    void noteSkipped(std::int64_t startFrame, std::int64_t endFrame);
    void endCleanly(std::int64_t sourceFrames, std::int64_t skippedFrames,
                    std::optional<RealtimeConversionEvidence> evidence);
    void endWith(RealtimeGapReason gap);

    const std::shared_ptr<RealtimeCaptureTee> tee_;
    const bool lowLatency_;
    const std::int64_t frameLimit_;
    const RealtimeBacklog backlog_;
    mutable std::mutex mutex_;
    std::deque<RealtimeAudioPacket> packets_;
    RealtimeOutputSnapshot state_;
    std::vector<RealtimeSkippedSpan> skipped_;
    // Where the stretch that is kept whole for the engine ends, in the converted stream.
    std::int64_t wholeUntil_ = 0;
    bool taken_ = false;
    bool skipsTheRest_ = false;
    std::jthread thread_;
};

} // namespace orvane
