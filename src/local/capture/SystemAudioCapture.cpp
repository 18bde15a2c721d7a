#include "local/capture/SystemAudioCapture.h"

#include "base/Log.h"
#include "base/ScopeExit.h"
#include "core/capture/SourceCaptureMath.h"

namespace orvane {

namespace {

constexpr int rate = ApplicationAudio::format.sampleRate;
constexpr std::int64_t blockFrames = SourceCaptureBuffer::maximumFrames / 2;
// A wireless headset takes seconds to wake.
constexpr Duration firstAudioTimeLimit = 8s;
// The streams of what plays already when a recording begins give their first audio some tens of milliseconds after
// they are opened, a few tenths of a second on a busy machine.
constexpr Duration allHeardTimeLimit = 500ms;
// Audio waits this long for a slow disk. Then it is offered all the same, and the buffer deals with its overflow.
constexpr std::int64_t longestBacklog = 30 * rate;
// A longer time between two polls held up the whole program.
constexpr Duration longestPollGap = 1s;
// How soon a program that begins to play is followed. Its playback can be recorded only from when we open its
// stream, and it plays at once.
constexpr Duration reactionTime = 2ms;

CaptureFormat captureFormat(AudioFormat format) {
    return CaptureFormat(format.sampleRate, format.channels);
}

std::int64_t durationOf(std::int64_t frames) {
    return SourceCaptureMath::duration(frames, captureFormat(ApplicationAudio::format));
}

} // namespace

SystemAudioCapture::~SystemAudioCapture() {
    executor_->drain();
}

Task<> SystemAudioCapture::start(std::shared_ptr<SourceCaptureBuffer> queue, Uuid epoch) {
    try {
        co_await runOn(executor_, begin(std::move(queue), epoch));
    } catch (const Error<SoundError>& error) {
        throw Error(SourceCaptureError::unavailable, error.number(), error.detail());
    }
}

Task<> SystemAudioCapture::stop() {
    return runOn(executor_, end());
}

Task<ScopeExit> SystemAudioCapture::flush() {
    return deliverAndHold(flushMomentNow());
}

Task<ScopeExit> SystemAudioCapture::deliverAndHold(FlushMoment moment) {
    co_await runOn(executor_, deliverWhatIsHeard(moment.at));
    co_return std::move(moment.held);
}

void SystemAudioCapture::willSleep() {
    spawnLogged(executor_, interruptForSleep(flushMomentNow()));
}

SystemAudioCapture::FlushMoment SystemAudioCapture::flushMomentNow() {
    const auto now = executor_->clock().now();
    const std::scoped_lock lock(flushesMutex_);
    return {now, ScopeExit([this, held = flushMoments_.insert(now)] {
                const std::scoped_lock lock(flushesMutex_);
                flushMoments_.erase(held);
            })};
}

Task<> SystemAudioCapture::interruptForSleep(FlushMoment moment) {
    co_await deliverWhatIsHeard(moment.at);
    if (run_)
        run_->queue->interrupt(SourceCaptureError::sleep);
}

Task<> SystemAudioCapture::begin(std::shared_ptr<SourceCaptureBuffer> queue, Uuid epoch) {
    require(!run_ && queue->selection() == target_.selection, SourceCaptureError::invalidSelection);
    const auto server = SoundServer::connect();
    std::unique_ptr<RecordStream> microphone;
    if (target_.selection.mode() == CaptureSourceMode::both)
        microphone = co_await firstMicrophone(server, *queue);
    const auto now = co_await currentTime();
    if (!queue->snapshot().accepting)
        throw Cancelled();

    const auto origin = now - Duration(microphone ? durationOf(microphone->unreadFrames()) : 0);
    const auto hostStart = std::max(origin.count(), hostEnd_);
    run_.emplace(Run{queue, epoch, server, origin, hostStart,
                     ApplicationAudio(server, target_.application, origin, unheardBefore_)});
    if (microphone)
        run_->microphone.emplace(std::move(microphone), origin, 0);
    run_->first = co_await firstFrameHeardByAll();
    queue->beginEpoch(epoch, hostStart + durationOf(run_->first));
    feeding_ = spawnLogged(executor_, feed());

    while (isFeeding() && run_->position <= run_->first)
        co_await sleepFor(pollInterval);
    if (const auto state = queue->snapshot(); state.interruption)
        throw Error(*state.interruption);
    else if (!state.accepting)
        throw Cancelled();
}

// It has audio by then, so that the epoch begins with both sources.
Task<std::unique_ptr<RecordStream>> SystemAudioCapture::firstMicrophone(std::shared_ptr<SoundServer> server,
                                                                        SourceCaptureBuffer& queue) {
    const auto microphone = findMicrophone(*server, target_.selection.deviceID());
    require(microphone.has_value(), SourceCaptureError::unavailable);
    if (microphone->id != target_.selection.deviceID()) {
        queue.loseMicrophone();
        queue.replaceMicrophone(microphone->name);
    }
    auto stream = open(std::move(server), *microphone);
    const auto deadline = co_await currentTime() + firstAudioTimeLimit;
    while (stream->unreadFrames() == 0) {
        require(!stream->hasEnded() && co_await currentTime() < deadline, SourceCaptureError::missingSource);
        co_await sleepFor(pollInterval / 4);
    }
    co_return stream;
}

std::unique_ptr<RecordStream> SystemAudioCapture::open(std::shared_ptr<SoundServer> server,
                                                       const Microphone& microphone) {
    microphoneFormat_ = microphoneFormat_.value_or(AudioFormat{rate, microphone.format.channels});
    return std::make_unique<RecordStream>(std::move(server), microphone, *microphoneFormat_);
}

// The streams of the playbacks that play and of the outputs' monitors are opened after the microphone's first audio,
// and each hears only from its own first audio on: the epoch begins where all are heard. What one that gives nothing
// in time lacks from there is counted lost.
Task<std::int64_t> SystemAudioCapture::firstFrameHeardByAll() {
    auto& run = *run_;
    const auto deadline = co_await currentTime() + allHeardTimeLimit;
    for (auto now = co_await currentTime(); run.system.awaitsFirstAudio(); now = co_await currentTime()) {
        if (now >= deadline) {
            run.system.countFirstAudioLateSince(run.system.heardByAllSince());
            break;
        }
        co_await sleepFor(pollInterval / 4);
        run.system.poll(co_await currentTime());
        if (run.microphone)
            run.microphone->poll(co_await currentTime());
    }
    run.lastPoll = co_await currentTime();
    co_return std::max<std::int64_t>(framesIn(run.system.heardByAllSince() - run.origin, rate), 0);
}

bool SystemAudioCapture::skipToFirst() {
    auto& run = *run_;
    const auto frames = run.first - run.position;
    if (frames <= 0)
        return true;
    if (readyFrames() < frames)
        return false;
    run.system.takeInto(block(frames, ApplicationAudio::format.channels));
    if (run.microphone)
        run.microphone->takeInto(block(frames, microphoneFormat_->channels));
    run.position = run.first;
    return true;
}

Task<> SystemAudioCapture::end() {
    if (run_) {
        countUndelivered();
        run_->queue->close();
    }
    feeding_.cancel();
    co_await feeding_.join();
    if (run_) {
        countUnsettled();
        unheardBefore_ += run_->system.unheardFrames();
    }
    run_.reset();
}

// What the system audio may have lost and would judge only once news still to come has been told, as of a stop of the
// program a moment before, is judged by what is known now; and what was counted since the last poll is told too.
void SystemAudioCapture::countUnsettled() {
    bestEffort("capture", [&] { run_->system.settle(executor_->clock().now()); });
    reportLoss();
}

// What was heard by the moment of a flush that gave up, and is still with the streams, goes with them.
void SystemAudioCapture::countUndelivered() {
    const auto undelivered = run_->owedUntil - run_->position;
    if (undelivered <= 0)
        return;
    logWarning("capture", "{:.2f} s heard before a pause or a stop could not be handed on in time, and is lost",
               static_cast<double>(undelivered) / rate);
    run_->queue->noteLoss(undelivered);
}

bool SystemAudioCapture::isFeeding() const {
    return run_ && run_->queue->snapshot().accepting;
}

Task<> SystemAudioCapture::feed() {
    while (isFeeding()) {
        const auto now = co_await currentTime();
        noteHoldUp(now - std::exchange(run_->lastPoll, now));
        if (!bestEffort("capture", [&] { poll(now); })) {
            if (run_->server && run_->server->isConnected())
                co_return run_->queue->interrupt(SourceCaptureError::unavailable);
            loseServer(now);
        }
        reportLoss();
        while (skipToFirst() && std::min(readyFrames(), feedsUntil() - run_->position) >= blockFrames &&
               deliver(blockFrames)) {
        }
        co_await waitForChange();
    }
}

Task<> SystemAudioCapture::waitForChange() {
    const auto server = run_->server;
    const auto changes = server ? server->changeCount() : 0;
    const auto deadline = co_await currentTime() + pollInterval;
    while ((!server || server->changeCount() == changes) && co_await currentTime() < deadline)
        co_await sleepFor(reactionTime);
}

// Only logind tells of a sleep. Any other time without a poll held up the whole program, a debugger or a machine that
// froze: the server's kept audio and the silence for what it dropped are then ready at once, and wait for room in the
// buffer as long as the hold-up lasted, not only as long as a slow disk may make them wait.
void SystemAudioCapture::noteHoldUp(Duration sinceLastPoll) {
    if (sinceLastPoll > longestPollGap)
        run_->heldUpFrames += framesIn(sinceLastPoll, rate);
}

void SystemAudioCapture::reportLoss() {
    auto& run = *run_;
    const auto lost = run.system.lostFrames() + run.lostByMicrophones +
                      (run.microphone ? run.microphone->lostFrames() : 0) + run.unheardFrames;
    if (lost > run.reportedLoss)
        run.queue->noteLoss(lost - std::exchange(run.reportedLoss, lost));
}

void SystemAudioCapture::poll(Instant now) {
    if (!run_->server)
        reconnect(now);
    run_->system.poll(now);
    if (microphoneFormat_)
        followMicrophone(now);
}

// The microphone's stream has ended with the server, and is given up as soon as what it heard has been offered.
void SystemAudioCapture::loseServer(Instant now) {
    logWarning("capture", "the sound server has gone");
    run_->server.reset();
    run_->system.follow(nullptr);
    run_->lastSearch = now;
    run_->queue->loseSoundServer();
}

void SystemAudioCapture::reconnect(Instant now) {
    if (now - run_->lastSearch < searchInterval)
        return;
    run_->lastSearch = now;
    if (auto server = outcomeOf(SoundServer::connect)) {
        logInfo("capture", "the sound server is back");
        run_->server = *server;
        run_->system.follow(std::move(*server));
        run_->queue->regainSoundServer();
    }
}

void SystemAudioCapture::followMicrophone(Instant now) {
    auto& run = *run_;
    if (run.microphone) {
        run.microphone->poll(now);
        if (run.microphone->isStarved())
            run.microphone->close();
        if (run.microphone->hasEnded() && run.microphone->track().end() <= run.position) {
            run.lostByMicrophones += run.microphone->lostFrames();
            run.microphone.reset();
            run.microphoneAway = !run.server || !run.server->isConnected();
            if (!run.microphoneAway)
                run.queue->loseMicrophone();
            run.lastSearch = now;
        }
    } else if (run.server && now - run.lastSearch >= searchInterval) {
        run.lastSearch = now;
        const auto microphone = findMicrophone(*run.server, target_.selection.deviceID());
        const bool isSelected = microphone && microphone->id == target_.selection.deviceID();
        // Back with the server, the chosen microphone goes on where its silence ends. Without it, or with another,
        // it is missing from now on.
        if (run.microphoneAway && isSelected) {
            run.microphone.emplace(open(run.server, *microphone), run.origin, run.position);
            return;
        }
        if (std::exchange(run.microphoneAway, false))
            run.queue->loseMicrophone();
        if (microphone) {
            run.microphone.emplace(open(run.server, *microphone), run.origin, run.position);
            if (isSelected)
                run.queue->restoreMicrophone();
            else
                run.queue->replaceMicrophone(microphone->name);
        }
    }
}

std::int64_t SystemAudioCapture::readyFrames() const {
    auto end = run_->system.end();
    if (run_->microphone && run_->microphone->isFlowing())
        end = std::min(end, run_->microphone->track().end());
    return end - run_->position;
}

// What is ready and what waits in the streams behind it, which is read as it is taken.
std::int64_t SystemAudioCapture::backlogFrames() const {
    auto end = run_->system.arrivedEnd();
    if (run_->microphone && run_->microphone->isFlowing())
        end = std::min(end, run_->microphone->receivedEnd());
    return end - run_->position;
}

bool SystemAudioCapture::deliver(std::int64_t frames) {
    auto& run = *run_;
    if (!skipToFirst())
        return false;
    const auto hasRoom = [&](CaptureSourceRole role) { return run.queue->hasRoomFor(role, frames); };
    if (!std::ranges::all_of(rolesOf(target_.selection.mode()), hasRoom) &&
        backlogFrames() < longestBacklog + run.heldUpFrames)
        return false;
    deliverMicrophone(frames);
    const auto system = block(frames, ApplicationAudio::format.channels);
    run.system.takeInto(system);
    offer(CaptureSourceRole::system, ApplicationAudio::format, system);
    // Without a server nothing was heard, whatever played.
    run.unheardFrames += run.server ? 0 : frames;
    run.position += frames;
    run.heldUpFrames = std::max<std::int64_t>(run.heldUpFrames - frames, 0);
    hostEnd_ = run.hostStart + durationOf(run.position + 1);
    return true;
}

void SystemAudioCapture::deliverMicrophone(std::int64_t frames) {
    auto& run = *run_;
    const bool isHeard = run.microphone && run.microphone->track().end() > run.position;
    const bool isAway = !isHeard && (run.microphoneAway || (run.microphone && !run.server));
    if (!run.microphone && !isAway)
        return;
    const auto samples = block(frames, microphoneFormat_->channels);
    if (run.microphone)
        run.microphone->takeInto(samples);
    if (isHeard) {
        run.microphoneAway = false;
        offer(CaptureSourceRole::microphone, *microphoneFormat_, samples);
    } else if (isAway) {
        std::ranges::fill(samples, 0.0f);
        run.unheardFrames += run.server ? frames : 0;
        offer(CaptureSourceRole::microphone, *microphoneFormat_, samples);
    }
}

// Silence of `frames`, in the run's one block: it grows to the longest offer and is kept, so that the heap between the
// copies that the buffer keeps is not left full of the gaps of freed blocks.
std::span<float> SystemAudioCapture::block(std::int64_t frames, int channels) {
    auto& block = run_->block;
    block.assign(static_cast<std::size_t>(frames * channels), 0.0f);
    return block;
}

void SystemAudioCapture::offer(CaptureSourceRole role, AudioFormat format, std::span<const float> samples) {
    run_->queue->offerBuffer(role, run_->epoch, run_->hostStart + durationOf(run_->position), captureFormat(format),
                             samples);
}

// Up to the moment, and then the rest of what the streams had received by then: all of that was heard by then, also
// what lies later on the track than the clock, as after a hold-up whose backlog the server sent no faster than it is
// heard, which made the gap before it look longer than it was. What they received since the moment is left out. A busy
// machine may take longer than the time limit to hand on such a backlog: the wait goes on for as long as the audio
// moves on, and ends once none has for that long. What it leaves undelivered is counted lost if the run ends before
// the feed has handed it on.
Task<> SystemAudioCapture::deliverWhatIsHeard(Instant moment) {
    const auto now = co_await currentTime();
    const auto received = run_ ? receivedEnd() - framesIn(std::max(now - moment, Duration{}), rate) : 0;
    auto position = run_ ? run_->position : 0;
    auto deadline = now + flushTimeLimit;
    while (isFeeding()) {
        const auto time = co_await currentTime();
        if (!isFeeding())
            co_return;
        const auto missing = framesIn(moment - run_->origin, rate) - run_->position;
        const auto left = received - run_->position;
        if (missing <= 0 && left <= 0)
            co_return;
        if (run_->position != std::exchange(position, run_->position)) {
            deadline = time + flushTimeLimit;
        } else if (time >= deadline) {
            run_->owedUntil = std::max(run_->owedUntil, run_->position + std::max(missing, left));
            co_return;
        }
        if (!skipToFirst()) {
            co_await sleepFor(pollInterval);
            continue;
        }
        const auto frames = missing > 0 ? std::min({missing, readyFrames(), blockFrames}) : std::min(left, blockFrames);
        if (frames == 0 || !deliver(frames))
            co_await sleepFor(pollInterval);
    }
}

std::int64_t SystemAudioCapture::feedsUntil() const {
    const std::scoped_lock lock(flushesMutex_);
    if (flushMoments_.empty())
        return std::numeric_limits<std::int64_t>::max();
    return framesIn(*flushMoments_.begin() - run_->origin, rate);
}

std::int64_t SystemAudioCapture::receivedEnd() const {
    const auto microphone = run_->microphone ? run_->microphone->receivedEnd() : 0;
    return std::max(run_->system.receivedEnd(), microphone);
}

} // namespace orvane
