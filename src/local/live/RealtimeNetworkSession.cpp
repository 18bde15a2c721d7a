#include "local/live/RealtimeNetworkSession.h"

#include "core/live/RealtimeSendPacer.h"
#include "local/live/RealtimeDeadline.h"

namespace orvane {

namespace {

using Seal = std::optional<RealtimeStreamSeal>;

constexpr Duration sendLimit = 10s;
constexpr Duration reportInterval = 500ms;
constexpr Duration idlePoll = 5ms;

// The state of one run, used only on its own executor. Work that may be abandoned shares in owning it.
class Run : public std::enable_shared_from_this<Run> {
public:
    Run(RealtimeNetworkSession session, ExecutorPtr caller)
        : session_(std::move(session)),
          caller_(std::move(caller)),
          executor_(makeSerialExecutor("live", {caller_, &caller_->clock()})) {}

    // On the caller's executor.
    Task<Seal> runToEnd() {
        const ScopeExit silence([this] { callbacks_ = {}; });
        co_return co_await runOn(executor_, runAndRelease());
    }

private:
    using Self = std::shared_ptr<Run>;

    Task<Seal> runAndRelease() {
        auto outcome = co_await attempt(stream());
        // No callback begins after the run.
        reporting_.cancel();
        [[maybe_unused]] const auto reported = co_await attempt(awaitReport());
        receiver_.cancel();
        session_.engine->cancel();
        if (receiver_.isRunning())
            co_await realtimeReap(receiver_, session_.receiverReap);
        session_.pump->cancel();
        co_return unwrap(std::move(outcome));
    }

    Task<Seal> stream() {
        const auto limit = session_.startDeadline ? *session_.startDeadline - now() : session_.engine->startTimeout();
        require(limit > 0s, RealtimeError::timedOut);
        co_await limited(limit, startEngine(session_.engine));
        co_await notify(&RealtimeCallbacks::onStarted);
        receiver_ = spawn(executor_, owning(shared_from_this(), receiveEvents()));
        while (co_await sendNext()) {
        }
        co_await report();
        co_return co_await finish();
    }

    Task<> receiveEvents() {
        while (true) {
            auto event = co_await nextEvent(session_.engine, session_.engine->receiveTimeout());
            co_await checkCancelled();
            if (auto* sentence = std::get_if<RealtimeSentence>(&event)) {
                co_await notify(&RealtimeCallbacks::onSentence, std::move(*sentence));
            } else if (const auto signal = std::get<RealtimeSignal>(event); signal != RealtimeSignal::heartbeat) {
                require(signal == RealtimeSignal::finished && finishRequested_, RealtimeError::invalidResponse);
                co_return;
            }
        }
    }

    // False once everything has been sent.
    Task<bool> sendNext() {
        co_await checkCancelled();
        // Before the engine is asked to finish, the receiver can only have ended with an error.
        if (!receiver_.isRunning())
            co_await receiver_;
        // A report that failed ends the run.
        if (reporting_ && !reporting_.isRunning())
            co_await awaitReport();
        co_await failOnGap();
        co_await followPause();
        noteTheEnd();

        if (auto packet = session_.pump->pop()) {
            co_await send(std::move(*packet));
        } else if (const auto output = session_.pump->snapshot(); output.isDelivered()) {
            skipTheEnd(output);
            co_return false;
        } else {
            if (paused_)
                co_await report();
            co_await sleepFor(idlePoll);
        }
        co_return true;
    }

    Task<> failOnGap() {
        const auto gap = session_.tee->snapshot().gap.or_else([&] { return session_.pump->snapshot().gap; });
        if (!gap)
            co_return;
        session_.tee->interrupt(*gap);
        require(gap != RealtimeGapReason::cancelled, RealtimeError::cancelled);
        [[maybe_unused]] const auto reported = co_await attempt(report());
        throw Error(RealtimeError::interrupted);
    }

    Task<> followPause() {
        if (session_.tee->snapshot().paused == paused_)
            co_return;
        co_await report();
        paused_ = !paused_;
        co_await notify(&RealtimeCallbacks::onPause, paused_);
    }

    // What the pump skipped at the very end still counts towards the stream's time.
    void skipTheEnd(const RealtimeOutputSnapshot& output) {
        const auto skipped = session_.pump->skippedSpans();
        if (!skipped.empty() && skipped.back().endFrame == output.convertedFrames)
            sentFrames_ = std::max(sentFrames_, output.convertedFrames);
    }

    void noteTheEnd() {
        if (!inputEnded_ && session_.tee->snapshot().ended) {
            inputEnded_ = true;
            session_.engine->inputEnded();
        }
    }

    Task<> send(RealtimeAudioPacket packet) {
        // A later start is audio that the pump skipped.
        require(packet.startFrame >= sentFrames_, RealtimeError::invalidInput);
        sentFrames_ = packet.startFrame;
        const auto frames = packet.frameCount();
        const auto backlog = frames + session_.pump->snapshot().queuedFrames;
        auto sending = session_.engine->sendPaced(std::move(packet.data), packet.startFrame,
                                                  [this, frames, backlog] { return pace(frames, backlog); });
        if (!co_await sendingLimited(owning(shared_from_this(), std::move(sending))))
            pacer_.recordUnpaced(frames);
        sentFrames_ += frames;
        // A report that has ended is awaited first, at the next round, so that its failure ends the run.
        if (reporting_ || (lastReport_ && now() - *lastReport_ < reportInterval))
            co_return;
        // A recognizer on this machine goes on while the report is stored; a service's audio is paced anyway.
        if (session_.engine->processesOnDevice())
            reporting_ = spawn(executor_, owning(shared_from_this(), storeReport()));
        else
            co_await storeReport();
    }

    Task<> pace(std::int64_t frames, std::int64_t backlog) {
        if (const auto due = pacer_.earliestStart(now()); due > now())
            co_await sleepUntil(due);
        pacer_.recordStart(now(), frames, backlog);
    }

    // Reports what has been sent, once the report that is under way, if any, has ended. The audio for a recognizer on
    // this machine goes on while a report is stored: storing it waits for the disk, and on a busy disk a recognizer
    // that waited too would fall behind the speech.
    Task<> report() {
        co_await awaitReport();
        co_await storeReport();
    }

    Task<> storeReport() {
        const auto frames = sentFrames_;
        if (reportedFrames_ == frames)
            co_return;
        co_await notify(&RealtimeCallbacks::onSent, frames);
        reportedFrames_ = frames;
        lastReport_ = now();
    }

    // Rethrows what the report under way failed with.
    Task<> awaitReport() {
        if (!reporting_)
            co_return;
        const auto report = std::exchange(reporting_, {});
        co_await report;
    }

    Task<Seal> finish() {
        co_await checkCancelled();
        co_await notify(&RealtimeCallbacks::onFinishing);
        finishRequested_ = true;
        co_await limited(session_.finishTimeout, owning(shared_from_this(), awaitLastSentences()));
        co_await checkCancelled();
        const auto& tee = *session_.tee;
        // A tee that skips counts every frame it leaves out, and the recorder keeps the time of what its source
        // lost, so such a stream keeps its times. A service's stream is whole or not sealed.
        if (tee.hasSourceGap() && tee.backlog() == RealtimeBacklog::ends) {
            session_.tee->interrupt(RealtimeGapReason::discontinuity);
            throw Error(RealtimeError::interrupted);
        }
        co_return completedStreamSeal(session_.origin, tee.snapshot(), session_.pump->snapshot(), sentFrames_,
                                      tee.hasSourceGap(), session_.pump->skippedSpans());
    }

    Task<> awaitLastSentences() {
        co_await session_.engine->finish();
        co_await receiver_;
    }

    // A service keeps its own time. The engine on this machine works only while this program runs, and while its
    // thread has a processor.
    template <class T>
    Task<T> limited(Duration limit, Task<T> operation) const {
        if (!session_.engine->processesOnDevice())
            return realtimeDeadline(limit, std::move(operation));
        return realtimeRunningDeadline(limit, std::move(operation),
                                       [engine = session_.engine] { return engine->processorWait(); });
    }

    // A recognizer on this machine that is slow has been starved by a busy machine rather than failed, and what it
    // cannot keep up with is skipped, so a packet may take it as long as it needs; one that fails says so.
    Task<bool> sendingLimited(Task<bool> sending) const {
        return session_.engine->processesOnDevice() ? std::move(sending)
                                                    : realtimeDeadline(sendLimit, std::move(sending));
    }

    template <class Callback, class... Args>
    Task<> notify(Callback RealtimeCallbacks::* which, Args... args) {
        return runOn(caller_, call(which, std::move(args)...));
    }

    // On the caller's executor, which alone touches the callbacks.
    template <class Callback, class... Args>
    Task<> call(Callback RealtimeCallbacks::* which, Args... args) {
        if (const auto callback = callbacks_.*which)
            co_await callback(std::move(args)...);
    }

    template <class T>
    static Task<T> owning([[maybe_unused]] Self self, Task<T> task) {
        co_return co_await std::move(task);
    }

    Instant now() const { return executor_->clock().now(); }

    RealtimeNetworkSession session_;
    RealtimeCallbacks callbacks_ = std::exchange(session_.callbacks, {});
    const ExecutorPtr caller_;
    const ExecutorPtr executor_;
    Job<> receiver_;
    // The report that send() began, while it is stored.
    Job<> reporting_;
    RealtimeSendPacer pacer_;
    std::int64_t sentFrames_ = 0;
    std::int64_t reportedFrames_ = 0;
    std::optional<Instant> lastReport_;
    bool paused_ = false;
    bool finishRequested_ = false;
    bool inputEnded_ = false;
};

Task<Seal> runSession(RealtimeNetworkSession session) {
    const auto run = std::make_shared<Run>(std::move(session), (co_await CurrentContext()).executor);
    co_return co_await run->runToEnd();
}

} // namespace

Task<Seal> RealtimeNetworkSession::run() const {
    return runSession(*this);
}

} // namespace orvane
