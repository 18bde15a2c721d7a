#pragma once

#include "base/Job.h"
#include "local/capture/CaptureInput.h"
#include "local/capture/SourceCaptureBackend.h"
#include "local/capture/SourceCaptureTarget.h"
#include "platform/sound/ApplicationAudio.h"

#include <mutex>
#include <set>

namespace orvane {

// Feeds a buffer with a target's system audio and microphone from the sound server, on a thread of its own.
// Both follow the system clock and are offered side by side, so a block's stamp is the epoch's start plus the frames
// before it. System audio goes on while a lost microphone is being replaced, and in silence while the server is away:
// when it is back, so are its programs and the microphone.
class SystemAudioCapture final : public SourceCaptureBackend, public CaptureInput {
public:
    explicit SystemAudioCapture(SourceCaptureTarget target) : target_(std::move(target)) {}
    ~SystemAudioCapture() override;

    Task<> start(std::shared_ptr<SourceCaptureBuffer> queue, Uuid epoch) override;
    Task<> stop() override;
    Task<ScopeExit> flush() override;
    void willSleep() override;

private:
    struct Run {
        std::shared_ptr<SourceCaptureBuffer> queue;
        Uuid epoch;
        // None while the server is away.
        std::shared_ptr<SoundServer> server;
        Instant origin;
        std::int64_t hostStart;
        ApplicationAudio system;
        std::optional<ClockedInput> microphone;
        // The frame at which the epoch begins, where every source that it starts with is heard: none before it is
        // offered.
        std::int64_t first = 0;
        // The next frame to be offered.
        std::int64_t position = 0;
        Instant lastPoll = origin;
        // For a microphone or, while it is away, for the server.
        Instant lastSearch = origin;
        // Of microphones that went, and what the buffer has been told of.
        std::int64_t lostByMicrophones = 0;
        // Of the silence offered while the server was away.
        std::int64_t unheardFrames = 0;
        // The microphone went with the server. Until one is heard again its time is silence, as the system audio's
        // is: lost time of both sources, not a microphone unplugged.
        bool microphoneAway = false;
        std::int64_t reportedLoss = 0;
        // Of audio that became ready while the program was held up, and has not been offered yet.
        std::int64_t heldUpFrames = 0;
        // Each offer is taken into this one block, which the buffer copies from.
        std::vector<float> block;
        // Where what a flush that gave up had still to hand on ends: heard by its moment, and lost where the run ends
        // before it.
        std::int64_t owedUntil = 0;
    };

    // Everything from here on runs on executor_.
    Task<> begin(std::shared_ptr<SourceCaptureBuffer> queue, Uuid epoch);
    Task<std::unique_ptr<RecordStream>> firstMicrophone(std::shared_ptr<SoundServer> server,
                                                        SourceCaptureBuffer& queue);
    std::unique_ptr<RecordStream> open(std::shared_ptr<SoundServer> server, const Microphone& microphone);
    Task<std::int64_t> firstFrameHeardByAll();
    // Takes what lies before the epoch's first frame, once it is there, and offers none of it.
    bool skipToFirst();
    Task<> end();
    void countUndelivered();
    void countUnsettled();
    Task<> feed();
    void noteHoldUp(Duration sinceLastPoll);
    void reportLoss();
    std::span<float> block(std::int64_t frames, int channels);
    // Until it is time to poll again, or a program's playback or a source has come or gone.
    Task<> waitForChange();
    // A flush asked for at `at`, which holds the feed back there until it goes.
    struct FlushMoment {
        Instant at;
        ScopeExit held;
    };
    // From any thread, at once: the thread of the feed may come to the flush much later, behind a backlog.
    FlushMoment flushMomentNow();
    Task<ScopeExit> deliverAndHold(FlushMoment moment);
    Task<> deliverWhatIsHeard(Instant moment);
    Task<> interruptForSleep(FlushMoment moment);
    // Where the feed holds back while the result of a flush is kept, so that what was heard after the moment of a
    // pause or a stop does not slip into the recording before its sources stop.
    std::int64_t feedsUntil() const;
    bool isFeeding() const;
    void poll(Instant now);
    void loseServer(Instant now);
    void reconnect(Instant now);
    void followMicrophone(Instant now);
    std::int64_t readyFrames() const;
    std::int64_t backlogFrames() const;
    // The frame after the last that a source has received, as of the last poll.
    std::int64_t receivedEnd() const;
    bool deliver(std::int64_t frames);
    void deliverMicrophone(std::int64_t frames);
    void offer(CaptureSourceRole role, AudioFormat format, std::span<const float> samples);

    const SourceCaptureTarget target_;
    const ExecutorPtr executor_ = makeSerialExecutor("system-audio");
    // The first microphone's; the server converts later ones to it.
    std::optional<AudioFormat> microphoneFormat_;
    // Where the audio of the epochs so far ends.
    std::int64_t hostEnd_ = 0;
    // What the system audio may have played unheard in the parts of the recording before this one.
    std::int64_t unheardBefore_ = 0;
    std::optional<Run> run_;
    Job<> feeding_;
    // The moments of the flushes asked for and not yet over, from any thread.
    mutable std::mutex flushesMutex_;
    std::multiset<Instant> flushMoments_;
};

} // namespace orvane
