#pragma once

#include "core/capture/CapturePacket.h"
#include "core/capture/CaptureSnapshot.h"
#include "local/capture/MicrophoneAdapter.h"
#include "platform/process/ThreadPriority.h"

#include <deque>
#include <mutex>

namespace orvane {

// Hands a microphone's audio from the backend's thread to the recorder, for one run from a start or a resume.
// It never makes the backend wait: on the first problem it stops accepting for good and keeps the reason. What is
// queued by then can still be taken. Thread-safe.
class CaptureBufferQueue {
public:
    // Names one attachment of a device. Audio that still arrives from an earlier one is refused.
    using InputToken = int;

    // While the disk lags, the audio waits here: two minutes of a microphone that is offered a tenth of a second at a
    // time, at up to 81,920 Hz, in two packets each. That is at most 2,400 packets of 4,096 frames: 39 MB of one
    // channel, 78 MB of two.
    static constexpr std::size_t maximumSlots = 2'400;

    // It holds `slots` packets for a disk that lags; beyond that the run ends with queueOverflow, and what was queued
    // is kept. Without a `format`, the first device's becomes the session's.
    explicit CaptureBufferQueue(Uuid generation, std::optional<CaptureFormat> format = std::nullopt,
                                std::size_t slots = maximumSlots);

    // The frames that a backend should gather for one offer: a tenth of a second.
    static std::int64_t recommendedTapFrames(const CaptureFormat& format);

    // A device in another format than the session's is converted. After a loss, the route shows `name` from the
    // device's first audio on. Throws Cancelled when the queue no longer accepts.
    InputToken attachInput(const CaptureFormat& format, std::optional<std::string> name = std::nullopt);
    // Whether an offer of `frames` from the attached device would fit now. A backend that can leave audio with its
    // source asks first, and so outlasts a slow disk.
    bool hasRoomFor(std::int64_t frames) const;
    // Takes whole interleaved frames, and says whether all were queued.
    bool offerInput(InputToken input, const CaptureFormat& format, std::span<const float> samples);
    void loseInput();
    // The sound server has gone with the device, or answers again. Only what the user is told depends on it.
    void loseSoundServer();
    void regainSoundServer();
    // Audio of the attached device was lost, and its place kept with silence.
    void markLoss();

    // Both end the run; interrupt() with a reason, unless `generation` is another run's.
    void interrupt(CaptureInterruption reason, Uuid generation);
    void close();
    std::optional<CapturePacket> pop();

    const Uuid& generation() const { return generation_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t count() const;
    std::int64_t queuedFrames() const;
    bool isAccepting() const;
    std::optional<CaptureInterruption> interruption() const;
    MicrophoneRoute microphoneRoute() const;
    std::optional<CaptureFormat> sessionFormat() const;
    // Whether the device or any of its audio was ever lost during this run, and how many times.
    bool inputLost() const;
    int losses() const;
    bool soundServerAway() const;

private:
    bool adapt(std::span<const float> samples);
    bool store(std::span<const float> samples);
    bool stopWith(CaptureInterruption reason);

    const Uuid generation_;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::optional<CaptureFormat> format_;
    std::deque<CapturePacket> packets_;
    std::int64_t queuedFrames_ = 0;
    bool accepting_ = true;
    std::optional<CaptureInterruption> reason_;
    InputToken input_ = 0;
    std::optional<MicrophoneAdapter> adapter_;
    std::int64_t adaptedFrames_ = 0;
    MicrophoneRoute route_;
    std::optional<std::string> pendingName_;
    bool inputLost_ = false;
    int losses_ = 0;
    bool soundServerAway_ = false;
    // Live text waits while the recorder falls behind.
    BacklogClaim claim_;
};

} // namespace orvane
