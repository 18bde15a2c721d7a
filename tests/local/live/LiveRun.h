/*
 * Runs a whole live transcription inside a test, from captured sound to the engine's sentences. A
 * test starts the run with one of its engines and plays sound into the tee; the pump takes it from
 * there, and the network session reports back through callbacks that fill the fields at the end.
 * Waiting goes through until(), which is given the run's manual clock.
 */
#pragma once

#include "local/live/AlibabaRealtimeEngineSession.h"
#include "local/live/RealtimeNetworkSession.h"
#include "local/live/ReconnectingRealtimeEngineSession.h"
#include "support/local/CaptureFixture.h"
#include "support/local/DashScopeService.h"
#include "support/local/TestLiveTranscript.h"

namespace orvane::test {

using Say = DashScopeService::Say;
using Script = DashScopeService::Script;

// Makes a callback of a plain function.
template <class... Args>
std::function<Task<>(Args...)> callback(std::type_identity_t<std::function<void(Args...)>> function) {
    // The function is passed as a parameter, not captured, because a coroutine keeps its
    // parameters in its own frame, while captures stay in the lambda object and dangle if that
    // goes first.
    return std::bind_front(
        [](std::function<void(Args...)> call, Args... args) -> Task<> { co_return call(std::move(args)...); },
        std::move(function));
}

// One live run against the loopback service, on a clock of its own. Read what it notes once it has ended.
struct LiveRun {
    using Seal = std::optional<RealtimeStreamSeal>;

    // The backlog rule goes to both the tee and the pump, so that the two treat a full queue
    // alike.
    explicit LiveRun(std::vector<Script> scripts = {}, RealtimeBacklog backlog = RealtimeBacklog::ends,
                     int bufferedSeconds = 18)
        : tee(std::make_shared<RealtimeCaptureTee>(RealtimeCaptureTee::maximumSlots, backlog)),
          pump(std::make_shared<RealtimeAudioPump>(tee, false, bufferedSeconds, backlog)) {
        service.script(std::move(scripts));
        callbacks.onStarted = callback<>([this] { events.emplace_back("started"); });
        callbacks.onSentence = callback<RealtimeSentence>([this](auto each) { sentences.push_back(std::move(each)); });
        callbacks.onSent = callback<std::int64_t>([this](std::int64_t frames) { sentFrames = frames; });
        callbacks.onPause = callback<bool>([this](bool now) { paused = now; });
        // Records how much had been sent by then: if onSent last gave 4000, the event reads
        // "finishing at 4000".
        callbacks.onFinishing =
            callback<>([this] { events.push_back(fmt::format("finishing at {}", sentFrames.load())); });
    }
    // The callbacks write to fields that are destroyed before the executor, so its work has to be
    // over first.
    ~LiveRun() { executor->drain(); }

    RealtimeEnginePtr cloudEngine(const RealtimeOrigin& linkOrigin) const {
        return std::make_shared<AlibabaRealtimeEngineSession>(ProviderFields(ProviderPurpose::realtime), "sk-test",
                                                              linkOrigin, service.route());
    }

    RealtimeEnginePtr reconnectingEngine() {
        return std::make_shared<ReconnectingRealtimeEngineSession>(
            origin, RealtimeReconnectPolicy(), std::bind_front(&LiveRun::cloudEngine, this),
            [this] { tee->markSourceGap(); }, [this](bool connected) { ++(connected ? linksRestored : linksLost); });
    }

    void start(RealtimeEnginePtr engine) {
        job = spawn(executor, RealtimeNetworkSession{std::move(engine), origin, tee, pump, callbacks}.run());
    }

    // Each packet is offered at the tee's own accepted count, so several calls join without a gap.
    // They need the same format, as the tee takes a change for trouble.
    void play(const Sound& sound) const {
        tee->configure(CaptureFormat(sound.format.sampleRate, sound.format.channels));
        for (const auto& packet : packetsOf(sound))
            EXPECT_TRUE(tee->offer(packet, tee->snapshot().acceptedSourceFrames));
    }

    [[nodiscard]] bool until(const std::function<bool()>& condition) const { return hurryUntil(*clock, condition); }

    Seal result() const {
        // Waits by way of the clock first, because await() is not given it.
        EXPECT_TRUE(until([&] { return !job.isRunning(); }));
        return await(job);
    }

    DashScopeService service;
    const std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    const ExecutorPtr executor = makeSerialExecutor("caller", clock);
    RealtimeOrigin origin{Uuid::random(), Uuid::random(), Uuid::random(), Uuid::random(), 1};
    const std::shared_ptr<RealtimeCaptureTee> tee;
    const std::shared_ptr<RealtimeAudioPump> pump;
    RealtimeCallbacks callbacks;
    Job<Seal> job;

    std::vector<std::string> events;
    std::vector<RealtimeSentence> sentences;
    // Atomic, unlike the vectors above, so that a test can poll it in until() while the run is
    // going on.
    std::atomic<std::int64_t> sentFrames = 0;
    std::atomic<bool> paused = false;
    std::atomic<int> linksLost = 0;
    std::atomic<int> linksRestored = 0;
};

} // namespace orvane::test
