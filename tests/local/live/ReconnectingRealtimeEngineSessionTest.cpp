/*
 * Checks a session that replaces a lost link to the transcription service while the audio goes on.
 * The first test runs a whole recording against a scripted service; the others drive the session
 * alone over played links, a manual clock and a serial executor. There, begin lays out what each
 * link will deliver and starts a receiving loop, after which send, deliver and pass move things on
 * step by step. The outcome shows in the links made, the waits between them, and the gap and
 * connection callbacks, while a fatal error surfaces by awaiting the receiving loop.
 */
#include "local/live/ReconnectingRealtimeEngineSession.h"

#include "LiveRun.h"
#include "base/Channel.h"

namespace orvane {
namespace {

using namespace test;
using enum RealtimeError;
using Cut = DashScopeService::Cut;
using testing::ElementsAre;

const AudioFormat liveFormat{16'000, 1};

TEST(ReconnectingRealtimeEngineSessionTest, ACutLinkIsReplacedAndIdsAndTimesGoOn) {
    LiveRun run(
        {{.cues = {{0.2, Say{4, "前", true, 0, 200}}, {0.5, Cut()}}}, {.cues = {{0.1, Say{0, "后", true, 10, 90}}}}});
    run.play(silence(0.5, liveFormat));
    run.start(run.reconnectingEngine());
    // The clock stops with the last packet, so that the cut comes while audio flows however late it comes.
    ASSERT_TRUE(run.until([&] {
        // Converted frames no longer queued have gone out: half a second at 16,000 Hz is 8,000
        // frames.
        const auto output = run.pump->snapshot();
        return output.convertedFrames - output.queuedFrames == 8000;
    }));
    run.clock->advance(100ms);
    ASSERT_TRUE(waitUntil([&] { return run.linksRestored == 1; }));
    run.play(silence(0.5, liveFormat));
    run.tee->finish();

    // The run goes on to its end, but the lost stretch still makes the result an interruption with
    // a recorded gap.
    EXPECT_ERROR(interrupted, run.result());
    EXPECT_EQ(run.tee->snapshot().gap, RealtimeGapReason::discontinuity);
    EXPECT_EQ(run.linksLost, 1);
    // The second link counts from zero again, so the session shifts what it says: id 0 follows 4
    // and becomes 5, and 10 to 90 ms become 510 to 590 because 500 ms of audio came before.
    EXPECT_THAT(run.sentences, ElementsAre(RealtimeSentence(4, "前", true, 0, 200, run.origin),
                                           RealtimeSentence(5, "后", true, 510, 590, run.origin)));
    const auto links = run.service.links();
    EXPECT_THAT(links.at(1).actions, ElementsAre("run-task", "finish-task"));
    // The new link opens a task of its own instead of repeating the first link's opening message.
    EXPECT_NE(links[0].messages[0], links[1].messages[0]);
}

// A link that delivers what the test puts into it.
struct PlayedLink final : RealtimeEngineSession {
    bool processesOnDevice() const override { return false; }
    // A link whose script is empty never reports its start, so an attempt on it stays pending for
    // up to this long.
    Duration startTimeout() const override { return 10s; }
    std::optional<Duration> receiveTimeout() const override { return 30s; }
    Task<> start() override { co_return; }
    Task<RealtimeEvent> receive() override {
        // An empty result means that cancel closed the channel, which is how a waiting receive
        // comes to an end.
        auto event = co_await events.receive();
        if (!event)
            throw Cancelled();
        co_return std::move(*event);
    }
    Task<> send(std::string, std::int64_t) override {
        // Waits on a future that nothing resolves, so only cancellation ends the send, and the
        // packet is not counted.
        if (stalls)
            co_await Future<>().cancellable();
        ++packets;
    }
    Task<> finish() override { co_return; }
    void cancel() override { events.close(); }

    Channel<RealtimeEvent> events;
    std::atomic<bool> stalls = false;
    std::atomic<int> packets = 0;
};

// The clock moves only while nothing else does, so every time is exact.
class ReconnectPolicyTest : public testing::Test {
protected:
    using Events = std::vector<RealtimeEvent>;
    static constexpr auto started = RealtimeSignal::started;

    // Coroutines still queued use the members of this fixture, so they must run out before the
    // members go.
    ~ReconnectPolicyTest() override { executor->drain(); }

    // What the links after the first deliver, in turn; the last serves all further ones.
    void begin(std::vector<Events> later) {
        scripts = std::move(later);
        // The first link always starts properly; the scripts a test passes describe the
        // replacements.
        scripts.insert(scripts.begin(), {started});
        await(session.start(), executor);
        receiving = spawn(executor, receiveAll());
        pass(0s);
    }

    void pass(Duration duration) { await(settleAfter(duration), executor); }

    // Lets the packet get as far as it can without time passing. The returned job may still be
    // running, which tests use to see a packet wait.
    Job<bool> send() {
        auto sending = spawn(executor, session.sendPaced("ab", 0, callback<>([] {})));
        pass(0s);
        return sending;
    }

    void deliver(RealtimeEvent event) {
        links.back()->events.send(std::move(event));
        pass(0s);
    }

    // The order of the members matters: the executor and lastLinkMade need the clock, and the
    // session's callbacks use the lists and counters declared before it.
    const std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    const ExecutorPtr executor = makeSerialExecutor("test", clock);
    std::vector<Events> scripts;
    std::vector<std::shared_ptr<PlayedLink>> links;
    // Time from the making of one link to the making of the next, so the first link has no entry.
    std::vector<std::int64_t> waitedMilliseconds;
    Instant lastLinkMade = clock->now();
    int gaps = 0;
    std::vector<bool> announced;
    ReconnectingRealtimeEngineSession session{{},
                                              {},
                                              [this](const RealtimeOrigin&) { return makeLink(); },
                                              [this] { ++gaps; },
                                              [this](bool connected) { announced.push_back(connected); }};
    Job<> receiving;

private:
    RealtimeEnginePtr makeLink() {
        const auto link = std::make_shared<PlayedLink>();
        // The events are queued before the session sees the link, so they arrive without any time
        // passing.
        for (const auto& event : scripts[std::min(links.size(), scripts.size() - 1)])
            link->events.send(event);
        if (!links.empty())
            waitedMilliseconds.push_back((clock->now() - lastLinkMade) / 1ms);
        lastLinkMade = clock->now();
        return links.emplace_back(link);
    }

    // Ends on the finished signal or by an exception, which a test then gets by awaiting the job.
    Task<> receiveAll() {
        while (co_await session.receive() != RealtimeEvent(RealtimeSignal::finished)) {
        }
    }

    // Gives other coroutines 30 turns at each point in time, then moves the clock to the next
    // deadline but never past the end. With a timer due in 500 ms, a pass of 3 s stops there
    // first, so a timer set in reaction starts from the right moment. A chain of more than 30
    // turns would be cut short by the next advance.
    Task<> settleAfter(Duration duration) {
        constexpr int longestChainOfTurns = 30;
        const auto end = clock->now() + duration;
        while (true) {
            for (int turn = 0; turn < longestChainOfTurns; ++turn)
                co_await yieldTurn();
            if (clock->now() == end)
                co_return;
            clock->advance(std::min(clock->nextDeadline().value_or(end), end) - clock->now());
        }
    }
};

TEST_F(ReconnectPolicyTest, BacksOffUntilALinkShowsASignOfLife) {
    begin({{unavailable},
           {timedOut},
           {started, unavailable},
           {unavailable},
           {unavailable},
           {unavailable},
           {unavailable},
           {started}});
    // With audio flowing, a loss is replaced at once; without it, the session would wait for the
    // next packet.
    send();
    deliver(unavailable);
    // No link is up, so the packet is dropped. That is the second gap, after the loss itself.
    EXPECT_FALSE(await(send()));
    EXPECT_EQ(gaps, 2);
    pass(46s);
    // The waits double up to a limit of 15 s and add up to 45.5 s, within the 46 s passed. The
    // third replacement did report its start before failing, yet the next wait is 2,000 and not 0:
    // starting alone does not reset the delay.
    EXPECT_THAT(waitedMilliseconds, ElementsAre(0, 500, 1000, 2000, 4000, 8000, 15'000, 15'000));

    // The heartbeat is the sign of life that resets the delay, so the next loss brings the tenth
    // link without any time passing.
    deliver(RealtimeSignal::heartbeat);
    EXPECT_TRUE(await(send()));
    deliver(unavailable);
    EXPECT_EQ(links.size(), 10u);
    EXPECT_THAT(announced, ElementsAre(false, true, false, true, false, true));
}

TEST_F(ReconnectPolicyTest, GivesUpAtTheSixthRejection) {
    begin({{rateLimited}, {providerFailed}});
    send();
    deliver(rateLimited);
    // The first link's rejection counts too. Five replacements follow after 0, 0.5, 1, 2 and 4 s,
    // together 7.5 s, and the sixth rejection ends the session with its own error.
    pass(8s);
    EXPECT_ERROR(providerFailed, await(receiving));
    EXPECT_EQ(links.size(), 6u);
}

TEST_F(ReconnectPolicyTest, ALinkLostInSilenceIsReplacedUnnoticedWhenAudioComes) {
    begin({{started}});
    send();
    // Longer than the 30 s receive timeout, so the link is given up, but no new one is made while
    // there is nothing to send.
    pass(40s);
    EXPECT_EQ(links.size(), 1u);
    const auto sending = send();
    pass(40ms);
    EXPECT_TRUE(await(sending));
    EXPECT_EQ(links.at(1)->packets, 1);
    EXPECT_EQ(gaps, 0);

    // No audio has flowed for 2 s, but the loss cuts off a sentence that was not final, so it
    // counts as a gap.
    pass(2s);
    deliver(RealtimeSentence(0, "未完", false, {}, {}, {}));
    deliver(unavailable);
    EXPECT_EQ(gaps, 1);
    EXPECT_THAT(announced, testing::IsEmpty());
}

TEST_F(ReconnectPolicyTest, OnlyTheFirstPacketAfterSilenceWaitsForALink) {
    begin({{}});
    deliver(unavailable);
    const auto first = send();
    // The replacement never starts, so the packet waits until 3 s are over and is then dropped.
    // The next one fails at once, or each packet would hold up the audio for another 3 s.
    pass(2990ms);
    EXPECT_TRUE(first.isRunning());
    pass(10ms);
    EXPECT_FALSE(await(first));
    EXPECT_FALSE(await(send()));
    EXPECT_EQ(gaps, 2);
    EXPECT_THAT(announced, ElementsAre(false));

    // Finishing must not depend on a link: the receiving loop gets its finished signal although
    // the attempt is still open.
    await(session.finish(), executor);
    await(receiving);
    EXPECT_EQ(links.size(), 2u);
}

TEST_F(ReconnectPolicyTest, APacketThatCannotLeaveInTimeCostsItsLink) {
    begin({{started}});
    links[0]->stalls = true;
    const auto stalled = send();
    pass(3s);
    // The packet counts as handled although the link never took it; the loss shows as a gap, and
    // the next packet goes out on a new link.
    EXPECT_TRUE(await(stalled));
    EXPECT_EQ(gaps, 1);
    const auto next = send();
    pass(40ms);
    EXPECT_TRUE(await(next));
    EXPECT_EQ(links.at(1)->packets, 1);
}

TEST_F(ReconnectPolicyTest, ANewLinkMustBeginWithStarted) {
    begin({{RealtimeSignal::heartbeat}});
    send();
    deliver(unavailable);
    EXPECT_ERROR(invalidResponse, await(receiving));
}

TEST_F(ReconnectPolicyTest, RefusesAnIdThatLeavesNoRoomForTheNext) {
    begin({});
    // Ids on a new link go on from the highest one plus one, which would overflow after this
    // value.
    deliver(RealtimeSentence(std::numeric_limits<std::int64_t>::max(), "a", true, {}, {}, {}));
    EXPECT_ERROR(invalidResponse, await(receiving));
}

TEST_F(ReconnectPolicyTest, CancellingEndsAnAttemptUnderWay) {
    begin({{}});
    send();
    deliver(unavailable);
    session.cancel();
    EXPECT_THROW(await(receiving), Cancelled);
    EXPECT_THROW(await(send()), Cancelled);
}

} // namespace
} // namespace orvane
