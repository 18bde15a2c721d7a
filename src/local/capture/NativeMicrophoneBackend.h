#pragma once

#include "base/Job.h"
#include "local/capture/CaptureInput.h"
#include "local/capture/MicrophoneBackend.h"
#include "platform/sound/RecordStream.h"

namespace orvane {

// A sound server asks the user nothing: it lets a program in or it does not.
class NativeMicrophonePermission final : public MicrophonePermissionClient {
public:
    Task<MicrophonePermission> authorization() override;
    Task<bool> request() override;
};

// Feeds a queue from the sound server's default microphone, on a thread of its own. When the microphone or the server
// goes, it searches until there is a microphone again, and the time without one stays in the queue as silence.
class NativeMicrophoneBackend final : public MicrophoneBackend, public CaptureInput {
public:
    ~NativeMicrophoneBackend() override;

    Task<CaptureFormat> start(std::shared_ptr<CaptureBufferQueue> queue) override;
    Task<> stop() override;
    Task<ScopeExit> flush() override;
    void willSleep() override;

private:
    // Everything from here on runs on executor_.
    Task<CaptureFormat> begin(std::shared_ptr<CaptureBufferQueue> queue);
    Task<> end();
    Task<> feed();
    Task<> feedWhileHeard();
    Task<ScopeExit> deliverUntil(Instant moment);
    Task<> deliverWhatIsHeard(Instant moment);
    Task<> awaitAudioOf(Instant moment);
    Task<> interruptForSleep(Instant moment);
    void open();
    bool deliver(std::int64_t frames);
    bool deliverSilence();
    void deliverSilenceUntil(Instant now);
    void noteLoss();
    void noteSoundServer();
    // The frames that may be delivered now.
    std::int64_t deliverableFrames() const;

    const ExecutorPtr executor_ = makeSerialExecutor("microphone");
    std::shared_ptr<CaptureBufferQueue> queue_;
    std::shared_ptr<SoundServer> server_;
    std::optional<RecordStream> stream_;
    CaptureFormat format_;
    CaptureBufferQueue::InputToken input_ = 0;
    // The device that the run began with.
    std::optional<std::string> selectedID_;
    std::int64_t deliveredFrames_ = 0;
    // Where what a flush that gave up had still to deliver ends: heard by its moment, and lost where the run ends
    // before it.
    std::int64_t owedUntil_ = 0;
    // While a flush waits for the audio of this moment to tell what the server dropped before it.
    std::optional<Instant> awaitedMoment_;
    // Since when the microphone has not been heard, while a lost one is replaced: the gap is kept as silence.
    std::optional<Instant> unheardSince_;
    std::int64_t silence_ = 0;
    // Of that gap, what went into the queue while no server answered.
    std::int64_t silenceKept_ = 0;
    // The input stays attached while the server is away.
    bool inputKept_ = false;
    std::int64_t lostFrames_ = 0;
    Job<> feeding_;
};

} // namespace orvane
