#include "local/capture/NativeMicrophoneBackend.h"

#include "base/Log.h"
#include "base/Worker.h"
#include "platform/sound/ClockedTrack.h"

namespace orvane {

namespace {

// A stream that gives nothing for this long has lost its device, whatever the server says.
constexpr Duration silenceLimit = 5s;
// How long a flush waits for the audio of the moment to tell what the server dropped during a hold-up: it takes a
// fraction of a second once the program runs again.
constexpr Duration catchUpLimit = 2s;
// How long a flush waits, all told, for what the server still holds of a hold-up while it sends it: a server that is
// slow itself after a stop sends it in bursts within seconds.
constexpr Duration backlogTimeLimit = 15s;

} // namespace

// Where no server answers nothing is forbidden either: the start then finds no microphone, which is the true reason.
Task<MicrophonePermission> NativeMicrophonePermission::authorization() {
    const auto server = co_await attempt(runOnOwnThread(SoundServer::connect));
    const bool denied = !server && isError(exceptionOf(server.error()), SoundError::denied);
    co_return denied ? MicrophonePermission::denied : MicrophonePermission::authorized;
}

Task<bool> NativeMicrophonePermission::request() {
    co_return co_await authorization() == MicrophonePermission::authorized;
}

NativeMicrophoneBackend::~NativeMicrophoneBackend() {
    executor_->drain();
}

Task<CaptureFormat> NativeMicrophoneBackend::start(std::shared_ptr<CaptureBufferQueue> queue) {
    return runOn(executor_, begin(std::move(queue)));
}

Task<> NativeMicrophoneBackend::stop() {
    return runOn(executor_, end());
}

// The moment is taken at the call, on any thread: the thread of the feed may come to the flush much later, behind a
// backlog.
Task<ScopeExit> NativeMicrophoneBackend::flush() {
    return deliverUntil(executor_->clock().now());
}

Task<ScopeExit> NativeMicrophoneBackend::deliverUntil(Instant moment) {
    co_await runOn(executor_, deliverWhatIsHeard(moment));
    co_return ScopeExit();
}

void NativeMicrophoneBackend::willSleep() {
    spawnLogged(executor_, interruptForSleep(executor_->clock().now()));
}

Task<> NativeMicrophoneBackend::interruptForSleep(Instant moment) {
    co_await deliverWhatIsHeard(moment);
    if (queue_)
        queue_->interrupt(CaptureInterruption::sleep, queue_->generation());
}

Task<CaptureFormat> NativeMicrophoneBackend::begin(std::shared_ptr<CaptureBufferQueue> queue) {
    co_await end();
    queue_ = std::move(queue);
    try {
        open();
    } catch (const Error<SoundError>& error) {
        const bool noServer = error.code() == SoundError::unavailable;
        throw Error(noServer ? CaptureInputError::noSoundServer : CaptureInputError::noDevice, error.number(),
                    error.detail());
    }
    feeding_ = spawnLogged(executor_, feed());
    co_return format_;
}

Task<> NativeMicrophoneBackend::end() {
    // What was heard by the moment of a flush that gave up, and is still with the stream, goes with it.
    if (const auto owed = std::exchange(owedUntil_, 0) - deliveredFrames_; queue_ && owed > 0) {
        logWarning("capture",
                   "what the microphone heard before a pause or a stop could not be handed on in time, and is lost: {} "
                   "frames",
                   owed);
        queue_->markLoss();
    }
    feeding_.cancel();
    co_await feeding_.join();
    stream_.reset();
    server_.reset();
    queue_.reset();
    selectedID_.reset();
    unheardSince_.reset();
    silence_ = 0;
    silenceKept_ = 0;
    inputKept_ = false;
}

void NativeMicrophoneBackend::open() {
    server_ = SoundServer::connect();
    const auto microphone = findMicrophone(*server_);
    require(microphone.has_value(), CaptureInputError::noDevice);
    const bool isAnother = selectedID_ && selectedID_ != microphone->id;
    if (std::exchange(inputKept_, false) && isAnother)
        queue_->loseInput();
    format_ = CaptureFormat(microphone->format.sampleRate, microphone->format.channels);
    input_ = queue_->attachInput(format_, isAnother ? std::optional(microphone->name) : std::nullopt);
    stream_.emplace(server_, *microphone, microphone->format);
    lostFrames_ = 0;
    selectedID_ = selectedID_.value_or(microphone->id);
}

Task<> NativeMicrophoneBackend::feed() {
    while (true) {
        co_await feedWhileHeard();
        // What it received before it ended is still there.
        co_await deliverWhatIsHeard(co_await currentTime());
        unheardSince_ = unheardSince_ ? unheardSince_ : stream_->heardUntil();
        stream_.reset();
        // A microphone that went with the server is no microphone unplugged: the time without a server goes into
        // the recording as silence as it passes, as the system audio's does.
        inputKept_ = !server_->isConnected();
        if (inputKept_)
            queue_->markLoss();
        else
            queue_->loseInput();
        do {
            if (!queue_->isAccepting())
                co_return;
            noteSoundServer();
            if (inputKept_ && !server_->isConnected())
                deliverSilenceUntil(co_await currentTime());
            else if (std::exchange(inputKept_, false))
                queue_->loseInput();
            co_await sleepFor(searchInterval);
        } while (!outcomeOf([this] { open(); }));
        noteSoundServer();
    }
}

Task<> NativeMicrophoneBackend::feedWhileHeard() {
    const auto block = CaptureBufferQueue::recommendedTapFrames(format_);
    Duration silentFor{};
    while (queue_->isAccepting() && !stream_->hasEnded() && silentFor < silenceLimit) {
        silentFor = stream_->unreadFrames() < block ? silentFor + pollInterval : Duration();
        noteLoss();
        while (deliverSilence() && deliverableFrames() >= block && deliver(block)) {
        }
        co_await sleepFor(pollInterval);
    }
}

// A microphone that went with the server is no microphone unplugged.
void NativeMicrophoneBackend::noteSoundServer() {
    if (server_->isConnected())
        queue_->regainSoundServer();
    else
        queue_->loseSoundServer();
}

void NativeMicrophoneBackend::noteLoss() {
    if (const auto lost = stream_->lostFrames(); lost != lostFrames_) {
        lostFrames_ = lost;
        queue_->markLoss();
    }
}

// The time without a microphone comes before what the one that replaced it hears, as silence in the queue.
bool NativeMicrophoneBackend::deliverSilence() {
    if (unheardSince_) {
        const auto heard = stream_->heardSince();
        if (!heard)
            return false;
        const auto unheard = framesIn(*heard - *unheardSince_, static_cast<int>(format_.sampleRate()));
        silence_ = std::max<std::int64_t>(unheard - std::exchange(silenceKept_, 0), 0);
        unheardSince_.reset();
    }
    const auto block = CaptureBufferQueue::recommendedTapFrames(format_);
    while (silence_ > 0) {
        const auto frames = std::min(silence_, block);
        const std::vector<float> samples(static_cast<std::size_t>(frames * format_.channels()));
        if (!queue_->hasRoomFor(frames) || !queue_->offerInput(input_, format_, samples))
            return false;
        silence_ -= frames;
    }
    return true;
}

void NativeMicrophoneBackend::deliverSilenceUntil(Instant now) {
    if (!unheardSince_)
        return;
    const auto block = CaptureBufferQueue::recommendedTapFrames(format_);
    auto left = framesIn(now - *unheardSince_, static_cast<int>(format_.sampleRate())) - silenceKept_;
    while (left > 0) {
        const auto frames = std::min(left, block);
        const std::vector<float> samples(static_cast<std::size_t>(frames * format_.channels()));
        if (!queue_->hasRoomFor(frames) || !queue_->offerInput(input_, format_, samples))
            return;
        silenceKept_ += frames;
        left -= frames;
    }
}

// While the queue is full the audio stays in the stream. When that fills too, the offer is made all the same, so that
// the capture ends with an overflow instead of going on with a hole.
bool NativeMicrophoneBackend::deliver(std::int64_t frames) {
    if (!queue_->hasRoomFor(frames) && !stream_->isNearlyFull())
        return false;
    const auto samples = stream_->read(frames).samples;
    deliveredFrames_ += std::ssize(samples) / format_.channels();
    return queue_->offerInput(input_, format_, samples);
}

// Up to the moment: a pause or a stop never removes time that passed before it, also where the click waited for a
// program that was stopped, and reaches it as it goes on. Of what the stream holds, all that it had received by the
// moment goes, and what it had surely heard by then where it received nothing since, as once it has ended; and what
// the server told that it still held of a hold-up, which may arrive after the gap was counted, as a slow server sends
// it. A busy machine may take longer than the time limit to hand on a backlog: the wait goes on for as long as the
// audio moves on, and ends once none has for that long, or once the server has kept the rest back for longer than it
// may. What it leaves undelivered is counted lost if the run ends before the feed has delivered it.
Task<> NativeMicrophoneBackend::deliverWhatIsHeard(Instant moment) {
    co_await awaitAudioOf(moment);
    if (!stream_)
        co_return;
    // All that has arrived of what was heard by the moment is readable, and the gap before it if there is one.
    stream_->stopWaiting();
    const auto now = co_await currentTime();
    const auto receivedSince = framesIn(std::max(now - moment, Duration{}), static_cast<int>(format_.sampleRate()));
    const auto target =
        deliveredFrames_ + std::max(stream_->framesToReadUntil(moment), stream_->unreadFrames() - receivedSince);
    auto delivered = deliveredFrames_;
    auto deadline = now + flushTimeLimit;
    const auto serverDeadline = now + backlogTimeLimit;
    while (stream_ && queue_->isAccepting() && deliveredFrames_ < target) {
        const auto time = co_await currentTime();
        if (deliveredFrames_ != std::exchange(delivered, deliveredFrames_))
            deadline = time + flushTimeLimit;
        else if (time >= deadline)
            break;
        const auto frames = std::min(stream_->readableFrames(), CaptureBufferQueue::recommendedTapFrames(format_));
        if (frames == 0 && (time >= serverDeadline || stream_->hasEnded()))
            break;
        if (frames == 0 || !deliverSilence() || !deliver(frames))
            co_await sleepFor(pollInterval);
    }
    if (!stream_)
        co_return;
    noteLoss();
    if (queue_->isAccepting() && deliveredFrames_ < target)
        owedUntil_ = std::max(owedUntil_, target);
}

// After a hold-up what the server dropped is told only once the audio of the moment comes. What has not come by the
// limit is counted lost, silence in its place. Meanwhile the feed delivers only what was heard by the moment, so that
// the silence goes before the audio heard after it.
Task<> NativeMicrophoneBackend::awaitAudioOf(Instant moment) {
    const auto deadline = std::max(moment, co_await currentTime()) + catchUpLimit;
    awaitedMoment_ = moment;
    const ScopeExit awaited([this] { awaitedMoment_.reset(); });
    while (stream_ && queue_->isAccepting() && !stream_->hasEnded() && stream_->isBehind(moment)) {
        if (co_await currentTime() >= deadline)
            stream_->giveUpWaiting(moment);
        else
            co_await sleepFor(pollInterval);
    }
    if (stream_)
        noteLoss();
}

std::int64_t NativeMicrophoneBackend::deliverableFrames() const {
    return awaitedMoment_ ? stream_->unreadFramesHeardBy(*awaitedMoment_) : stream_->readableFrames();
}

} // namespace orvane
