#include "local/live/RealtimeNetworkSession.h"

#include "LiveRun.h"
#include "core/live/AlibabaRealtimeProtocol.h"

namespace orvane {
namespace {

using namespace test;
using enum RealtimeError;
using Service = DashScopeService;
using testing::Each;
using testing::ElementsAre;

TEST(RealtimeNetworkSessionTest, StreamsTheAudioAtItsPaceAndSealsTheRun) {
    LiveRun run({{.cues = {{0.5, Say{0, "你", false}}, {1, Say{0, "你好。", true, 0, 900}}, {9, Say{1, "再见。"}}}}});
    std::vector<Instant> reports;
    run.callbacks.onSent = callback<std::int64_t>([&](std::int64_t frames) {
        run.sentFrames = frames;
        reports.push_back(run.clock->now());
    });
    run.play(tone(440, 2));
    run.tee->finish();
    ASSERT_TRUE(waitUntil([&] { return run.pump->snapshot().ended; }));
    EXPECT_EQ(run.service.connectionCount(), 0);

    const auto began = run.clock->now();
    run.start(run.reconnectingEngine());
    const auto seal = run.result().value();
    EXPECT_EQ(std::tuple(seal.origin, seal.sourceFrames, seal.sentFrames), std::tuple(run.origin, 96'000, 32'000));
    EXPECT_THAT(run.events, ElementsAre("started", "finishing at 32000"));
    EXPECT_THAT(run.sentences, ElementsAre(RealtimeSentence(0, "你", false, {}, {}, run.origin),
                                           RealtimeSentence(0, "你好。", true, 0, 900, run.origin),
                                           RealtimeSentence(1, "再见。", true, {}, {}, run.origin)));
    // A backlog leaves at one packet every 80 ms.
    EXPECT_THAT(reports, ElementsAre(began, began + 560ms, began + 1120ms, began + 1520ms));

    const auto link = run.service.links().at(0);
    EXPECT_EQ(link.request.header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(link.request.target, "/api-ws/v1/inference");
    EXPECT_THAT(link.actions, ElementsAre("run-task", "finish-task"));
    EXPECT_THAT(link.packetSizes, testing::AllOf(testing::SizeIs(20), Each(3200)));
    EXPECT_NEAR(link.heard.amplitudeAt(440), 0.5, 0.01);
    EXPECT_TRUE(waitUntil([&] { return run.service.openConnectionCount() == 0; }));
}

TEST(RealtimeNetworkSessionTest, EachFaultOfTheServiceHasItsError) {
    const std::vector<std::pair<Script, RealtimeError>> cases{
        {{.refusal = 401}, unauthorized},
        {{.refusal = 403}, forbidden},
        {{.refusal = 429}, rateLimited},
        {{.refusal = 500}, unavailable},
        {{.refusal = 302}, invalidDestination},
        {{.cues = {{0.2, Service::Oversize()}}}, messageTooLarge},
        {{.cues = {{0.2, Service::Fail{"AccessDenied"}}}}, forbidden},
        {{.cues = {{0.2, Service::Raw{"{}"}}}}, invalidResponse},
    };
    for (const auto& [script, error] : cases) {
        LiveRun run({script});
        run.play(silence(0.5));
        run.start(run.reconnectingEngine());
        EXPECT_ERROR(error, run.result());
        EXPECT_EQ(run.service.connectionCount(), 1);
        EXPECT_EQ(run.pump->snapshot().gap, RealtimeGapReason::cancelled);
    }
}

TEST(RealtimeNetworkSessionTest, GivesASilentServiceTenSecondsToStartAndTenToFinish) {
    const std::vector<std::pair<Script, std::size_t>> cases{{{.silent = true}, 1},
                                                            {{.cues = {{0, Service::FallSilent()}}}, 2}};
    for (const auto& [script, messages] : cases) {
        LiveRun run({script});
        run.tee->finish();
        run.start(run.cloudEngine(run.origin));
        ASSERT_TRUE(run.until([&] {
            const auto links = run.service.links();
            return !links.empty() && links[0].actions.size() == messages;
        }));
        EXPECT_EQ(run.clock->nextDeadline(), run.clock->now() + 10s);
        run.clock->advance(10s);
        EXPECT_ERROR(timedOut, run.result());
        EXPECT_TRUE(waitUntil([&] { return run.service.openConnectionCount() == 0; }));
    }
}

TEST(RealtimeNetworkSessionTest, AStartDeadlineThatHasPassedOpensNoConnection) {
    LiveRun run;
    const RealtimeNetworkSession session{
        run.cloudEngine(run.origin), run.origin, run.tee, run.pump, {}, run.clock->now()};
    EXPECT_ERROR(timedOut, await(session.run(), run.executor));
    EXPECT_ERROR(cancelled, await(session.engine->start()));
    EXPECT_EQ(run.service.connectionCount(), 0);
}

TEST(RealtimeNetworkSessionTest, ReportsAPauseAndAllThatWasSentBeforeIt) {
    LiveRun run;
    run.play(silence(0.3, {16'000, 1}));
    run.tee->pause(true);
    run.start(run.cloudEngine(run.origin));
    EXPECT_TRUE(run.until([&] { return run.paused && run.sentFrames == 4800; }));
    run.tee->pause(false);
    EXPECT_TRUE(run.until([&] { return !run.paused; }));
    run.tee->finish();
    EXPECT_TRUE(run.result());
}

TEST(RealtimeNetworkSessionTest, AGapOrACancellationEndsTheRun) {
    const std::vector<std::pair<std::string, std::function<void(LiveRun&)>>> cases{
        {codeName(interrupted), [](LiveRun& run) { run.tee->interrupt(RealtimeGapReason::recovery); }},
        {codeName(cancelled), [](LiveRun& run) { run.pump->cancel(); }},
        {Cancelled().what(), [](LiveRun& run) { run.job.cancel(); }},
    };
    for (const auto& [error, end] : cases) {
        LiveRun run;
        run.play(silence(0.5));
        run.start(run.reconnectingEngine());
        ASSERT_TRUE(run.until([&] { return run.sentFrames > 0; }));
        end(run);
        EXPECT_EQ(thrownCode<RealtimeError>([&] { run.result(); }), error);
        EXPECT_THAT(run.events, ElementsAre("started"));
        EXPECT_TRUE(waitUntil([&] { return run.service.openConnectionCount() == 0; }));
    }
}

TEST(RealtimeNetworkSessionTest, ACallbackThatFailsEndsTheRun) {
    LiveRun run({{.cues = {{0, Say{0, "一"}}}}});
    run.callbacks.onSentence = callback<RealtimeSentence>([](const auto&) { throw Error(conflict); });
    run.start(run.cloudEngine(run.origin));
    EXPECT_ERROR(conflict, run.result());
}

// An engine on the device that is deaf to cancellation while it thinks about its one sentence.
struct StuckEngine final : RealtimeEngineSession {
    bool processesOnDevice() const override { return true; }
    Duration startTimeout() const override { return 30s; }
    std::optional<Duration> receiveTimeout() const override { return std::nullopt; }
    Task<> start() override { co_return; }
    Task<RealtimeEvent> receive() override {
        co_return std::exchange(started, true) ? co_await sentence : RealtimeSignal::started;
    }
    Task<> send(std::string audio, std::int64_t) override {
        frames += RealtimeAudio::frameCount(audio);
        co_return;
    }
    Task<> finish() override { co_return; }
    void cancel() override {}

    bool started = false;
    std::atomic<std::int64_t> frames = 0;
    Future<RealtimeEvent> sentence;
};

TEST(RealtimeNetworkSessionTest, AnEngineOnTheDeviceIsNotPacedNorWaitedForWhenStuck) {
    LiveRun run;
    const auto engine = std::make_shared<StuckEngine>();
    run.play(silence(2, {16'000, 1}));
    ASSERT_TRUE(waitUntil([&] { return run.pump->snapshot().convertedFrames == 32'000; }));
    run.start(engine);
    ASSERT_TRUE(waitUntil([&] { return engine->frames == 32'000; }));

    run.job.cancel();
    ASSERT_TRUE(waitUntil([&] { return run.clock->nextDeadline() == run.clock->now() + 1s; }));
    run.clock->advance(1s);
    EXPECT_THROW(run.result(), Cancelled);
    engine->sentence.resolve(RealtimeSentence(0, "迟", true, {}, {}, run.origin));
    ASSERT_TRUE(waitUntil([&] { return engine.use_count() == 1; }));
    EXPECT_THAT(run.sentences, testing::IsEmpty());
}

// An engine on the device that takes as long as the test says over its start, its first packet or its finish. While
// held, its thread waits for a processor for `starved` of the time, as one that gives way does on a busy machine.
struct HeldEngine final : RealtimeEngineSession {
    enum class Step { start, send, finish };

    HeldEngine(Step holds, std::shared_ptr<ManualClock> clock, double starved)
        : holds(holds), clock(std::move(clock)), starved(starved) {}

    bool processesOnDevice() const override { return true; }
    Duration startTimeout() const override { return 30s; }
    std::optional<Duration> receiveTimeout() const override { return std::nullopt; }
    Duration processorWait() const override {
        return held ? std::chrono::round<Duration>((clock->now() - heldAt.load()) * starved) : Duration{};
    }
    Task<> start() override { return holding(Step::start); }
    Task<RealtimeEvent> receive() override {
        if (!std::exchange(started, true))
            co_return RealtimeSignal::started;
        co_await finished.cancellable();
        co_return RealtimeSignal::finished;
    }
    Task<> send(std::string audio, std::int64_t) override {
        co_await holding(Step::send);
        frames += RealtimeAudio::frameCount(audio);
    }
    Task<> finish() override {
        co_await holding(Step::finish);
        finished.resolve();
    }
    void cancel() override { release.resolve(); }
    void inputEnded() override { toldOfTheEnd.push_back(frames); }

    Task<> holding(Step step) {
        if (step != holds)
            co_return;
        heldAt = clock->now();
        held = true;
        co_await release;
    }

    const Step holds;
    const std::shared_ptr<ManualClock> clock;
    const double starved;
    bool started = false;
    std::atomic<Instant> heldAt{};
    std::atomic<bool> held = false;
    std::atomic<std::int64_t> frames = 0;
    // The frames it had been sent each time it was told that the recording had stopped.
    std::vector<std::int64_t> toldOfTheEnd;
    Future<> release, finished;
};

using Step = HeldEngine::Step;

// A run on the device with 0.2 s of audio, whose engine is held.
struct HeldRun : LiveRun {
    explicit HeldRun(Step holds, double starved = 0) : engine(std::make_shared<HeldEngine>(holds, clock, starved)) {
        play(silence(0.2, {16'000, 1}));
        if (holds == Step::finish)
            tee->finish();
        EXPECT_TRUE(waitUntil([&] { return pump->snapshot().convertedFrames == 3200; }));
        start(engine);
        EXPECT_TRUE(waitUntil([&] { return engine->held.load(); }));
    }
    void release() {
        engine->release.resolve();
        tee->finish();
    }

    const std::shared_ptr<HeldEngine> engine;
};

// A program that was stopped, or a machine that slept, did not keep the recognizer on this machine waiting: only the
// time in which the program ran counts towards its limits. Nor does a busy machine that leaves it little time for a
// packet: what it cannot keep up with is skipped.
TEST(RealtimeNetworkSessionTest, AnEngineOnTheDeviceIsNotTimedOutWhileTheProgramWasStoppedOrStarved) {
    for (const Step holds : {Step::send, Step::finish}) {
        HeldRun stopped(holds);
        stopped.clock->advance(90s);
        ASSERT_TRUE(stopped.until([&] { return stopped.clock->pendingCalls() > 0 || holds == Step::send; }));
        stopped.release();
        EXPECT_TRUE(stopped.result()) << static_cast<int>(holds);
        // The recording had stopped before the run began, so the engine heard of it before the first packet.
        if (holds == Step::finish)
            EXPECT_THAT(stopped.engine->toldOfTheEnd, ElementsAre(0));
    }

    HeldRun starved(Step::send);
    for (int step = 0; step < 600; ++step)
        starved.clock->advance(100ms);
    starved.release();
    EXPECT_TRUE(starved.result());
    EXPECT_EQ(starved.engine->frames, 3200);
}

// The recognizer's thread gives way to the rest of the machine, so on a busy one it waits for a processor far longer
// than it runs: that wait is no failure. A recognizer that hangs, whether it runs or waits for something else, still
// fails once the time it could have run passes its limit, of 30 s for the start and 10 s for the finish.
TEST(RealtimeNetworkSessionTest, AStarvedEngineOnTheDeviceIsNotTimedOutAndAHungOneIs) {
    const std::vector<std::pair<Step, Duration>> limits{{Step::start, 30s}, {Step::finish, 10s}};
    for (const auto& [holds, limit] : limits) {
        HeldRun starved(holds, 0.98);
        const auto began = starved.clock->now();
        ASSERT_TRUE(
            starved.until([&] { return starved.clock->now() - began >= 2 * limit || !starved.job.isRunning(); }));
        starved.release();
        const auto sealed = outcomeOf([&] { return starved.result(); });
        EXPECT_TRUE(sealed && *sealed) << std::chrono::duration_cast<std::chrono::seconds>(limit);

        HeldRun hung(holds);
        const auto held = hung.clock->now();
        EXPECT_ERROR(timedOut, hung.result());
        EXPECT_GE(hung.clock->now() - held, limit);
        EXPECT_LE(hung.clock->now() - held, limit + 1s);
    }
}

// Storing what was sent waits for the disk, which may take seconds beside a busy one; a recognizer on the device that
// waited for it would fall behind the speech. The audio goes on meanwhile, one report is stored at a time, and the
// report before the end has all that was sent.
TEST(RealtimeNetworkSessionTest, AnEngineOnTheDeviceIsSentTheAudioWhileAReportIsStored) {
    LiveRun run;
    Future<> stored;
    std::atomic<int> begun = 0;
    run.callbacks.onSent = [&](std::int64_t frames) -> Task<> {
        ++begun;
        co_await stored;
        run.sentFrames = frames;
    };
    const auto engine = std::make_shared<HeldEngine>(Step::finish, run.clock, 0);
    run.play(silence(2, {16'000, 1}));
    ASSERT_TRUE(waitUntil([&] { return run.pump->snapshot().convertedFrames == 32'000; }));
    run.start(engine);
    EXPECT_TRUE(waitUntil([&] { return engine->frames == 32'000 && begun == 1; }));

    stored.resolve();
    run.tee->finish();
    engine->release.resolve();
    EXPECT_TRUE(run.result());
    EXPECT_EQ(run.sentFrames, 32'000);
    EXPECT_LE(begun, 2);

    // A report that fails still ends the run.
    LiveRun failed;
    failed.callbacks.onSent = callback<std::int64_t>([](std::int64_t) { throw Error(conflict); });
    failed.play(silence(2, {16'000, 1}));
    failed.start(std::make_shared<HeldEngine>(Step::finish, failed.clock, 0));
    EXPECT_ERROR(conflict, failed.result());
}

TEST(AlibabaRealtimeTransportTest, RefusesAnyOtherRequestAndOversizedFrames) {
    const DashScopeService service;
    const auto good = AlibabaRealtimeProtocol::handshake(ProviderFields(ProviderPurpose::realtime), "sk-test");
    AlibabaRealtimeTransport transport(service.route());
    for (const RealtimeHandshake& bad : std::vector<RealtimeHandshake>{
             {"ws" + good.url.substr(3), good.headers},
             {good.url + "?a=1", good.headers},
             {good.url + "/", good.headers},
             {good.url, {}},
             {good.url, {{"Authorization", "Bearer "}}},
             {good.url, {{"Authorization", "Bearer a"}, {"Cookie", "a"}}},
             {good.url, {{"Authorization", "Bearer a"}, {"X-DashScope-WorkSpace", "a\r\nb: c"}}}})
        EXPECT_ERROR(invalidDestination, transport.connect(bad)) << bad.url;
    EXPECT_ERROR(cancelled, await(transport.receive()));

    transport.connect(good);
    EXPECT_ERROR(busy, transport.connect(good));
    EXPECT_ERROR(invalidInput, await(transport.sendAudio("")));
    EXPECT_ERROR(invalidInput, await(transport.sendAudio(std::string(3201, 0))));
    EXPECT_ERROR(invalidInput, await(transport.sendControl("\xFF")));
}

} // namespace
} // namespace orvane
