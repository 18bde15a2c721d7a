#include "platform/sound/StreamLoss.h"

#include "support/base/Testing.h"

#include <cmath>
#include <random>

namespace orvane::test {
namespace {

constexpr int rate = 1000;
constexpr std::int64_t fragmentFrames = rate / 50;
constexpr Instant origin = 5h;

// A server that sends what a microphone hears in fragments of 20 ms, late by a varying time, to a reader that may be
// held up. While the reader is held up it keeps `kept` seconds of the audio, and drops what follows. After the hold, a
// reader short of processor time takes the first `paced` seconds of what was kept no faster than it is heard, and the
// rest at once; then for five seconds it takes each fragment `starved` seconds after the server sent it. Asked, the
// server tells how much it holds, in an answer that the reader reads after all that was sent before it; for the first
// `unanswering` seconds after a hold it answers nothing, and a busy server answers `answering` seconds after it was
// asked, with what it holds then. A server that is slow itself sends the audio of those five seconds in bursts, every
// `bursts` seconds. The source may sleep, and then hears nothing.
class Server {
public:
    explicit Server(double kept = 20, double paced = 0, double starved = 0, double unanswering = 0,
                    double answering = 0, double bursts = 0)
        : kept_(std::llround(kept * rate)),
          paced_(paced),
          starved_(starved),
          unanswering_(unanswering),
          answering_(fromSeconds(answering)),
          bursts_(bursts) {}

    // The microphone hears until `time`, and the reader runs.
    void runUntil(double time) {
        for (; heard_ < std::llround((time - slept_) * rate); heard_ += fragmentFrames) {
            const double heardAt = static_cast<double>(heard_ + fragmentFrames) / rate + slept_;
            if (heldUntil_ && heardAt < *heldUntil_) {
                if (held_ < kept_)
                    held_ += fragmentFrames;
                continue;
            }
            if (heldUntil_) {
                resumed_ = origin + fromSeconds(*heldUntil_ - ranBefore_);
                answersFrom_ = *heldUntil_ + unanswering_;
                pacedUntil_ = *std::exchange(heldUntil_, std::nullopt) + paced_;
                starvedUntil_ = pacedUntil_ + 5;
            }
            held_ += fragmentFrames;
            const double delay = std::exponential_distribution(1 / 0.004)(random_);
            const double late = heardAt < starvedUntil_ ? starved_ : 0;
            const double sent = heardAt + delay + late;
            arrival_ =
                std::max(arrival_, bursts_ > 0 && heardAt < starvedUntil_ ? std::ceil(sent / bursts_) * bursts_ : sent);
            if (heardAt < pacedUntil_) {
                send(fragmentFrames, arrival_, late);
                continue;
            }
            send(held_, arrival_, late);
        }
    }
    // The reader is held up from now until `time`, though its thread ran again `ranBefore` seconds earlier by its own
    // record.
    void holdUntil(double time, double ranBefore = 0) {
        heldUntil_ = time;
        ranBefore_ = ranBefore;
    }
    // The source sleeps from now on for `length` seconds, and the reader is told with the next fragment that it slept
    // for at least `told` seconds: less where the news of it came in a hold-up of the reader.
    void sleepFor(double length, double told) {
        slept_ += length;
        told_ = fromSeconds(told);
    }

    StreamLoss loss{rate, Duration(fragmentFrames * 1s) / rate};
    std::vector<StreamLoss::Gap> gaps;
    std::int64_t received = 0;

private:
    // What waited `late` seconds on its way, as did the answer to a question asked when it was sent.
    void send(std::int64_t frames, double arrival, double late) {
        for (; frames > 0; frames -= fragmentFrames)
            receive(fragmentFrames, origin + fromSeconds(arrival), origin + fromSeconds(arrival - late));
    }
    void receive(std::int64_t frames, Instant arrival, Instant asked) {
        held_ -= frames;
        received += frames;
        if (const auto gap = loss.received(frames, arrival, true, std::exchange(resumed_, std::nullopt),
                                           std::exchange(told_, std::nullopt)))
            gaps.push_back(*gap);
        if (question_ && asked >= *question_ + answering_)
            loss.account(held_, *std::exchange(question_, std::nullopt), asked);
        if (!question_ && loss.wantsAccount() && asked >= origin + fromSeconds(answersFrom_))
            question_ = asked;
        if (question_ && answering_ == Duration())
            loss.account(held_, *std::exchange(question_, std::nullopt), asked);
    }

    const std::int64_t kept_;
    const double paced_;
    const double starved_;
    const double unanswering_;
    const Duration answering_;
    const double bursts_;
    double answersFrom_ = 0;
    std::optional<Instant> question_;
    std::optional<Instant> resumed_;
    std::minstd_rand random_{7};
    std::int64_t heard_ = 0;
    std::optional<double> heldUntil_;
    double ranBefore_ = 0;
    double slept_ = 0;
    std::optional<Duration> told_;
    double pacedUntil_ = 0;
    double starvedUntil_ = 0;
    std::int64_t held_ = 0;
    double arrival_ = 0;
};

TEST(StreamLoss, AudioThatArrivesLateButWholeIsNoLoss) {
    Server server;
    server.runUntil(10);
    // Shorter than the server keeps: all of it comes after the hold.
    server.holdUntil(25);
    server.runUntil(60);
    EXPECT_THAT(server.gaps, testing::IsEmpty());
    EXPECT_EQ(server.loss.lostFrames(), 0);
}

TEST(StreamLoss, WhatTheServerDroppedIsAGapAfterWhatItKept) {
    // However fast the reader takes what was kept after the hold, however late it then takes the audio, and however
    // late the server answers, with the audio of the moment that it holds by then.
    for (const auto [paced, starved, answering] :
         {std::tuple{0.0, 0.0, 0.0}, {5.0, 0.0, 0.0}, {0.0, 0.6, 0.0}, {5.0, 0.6, 0.0}, {0.0, 0.0, 0.3}}) {
        SCOPED_TRACE(fmt::format("paced for {} s, {} s late, answered after {} s", paced, starved, answering));
        Server server(20, paced, starved, 0, answering);
        server.runUntil(8);
        server.holdUntil(43);
        server.runUntil(60);
        ASSERT_EQ(server.gaps.size(), 1u);
        // Heard from 8 s on, 20 s were kept; the rest of the 35 s were dropped, and the audio of the moment follows.
        // None of the audio of the moment goes before the gap, though the first fragment that the server kept after
        // the hold was heard before the reader ran again.
        EXPECT_LE(server.gaps[0].position, 28 * rate);
        EXPECT_GE(server.gaps[0].position, 28 * rate - 3 * fragmentFrames);
        EXPECT_NEAR(server.gaps[0].frames, 15 * rate, 3 * fragmentFrames);
        EXPECT_EQ(server.loss.lostFrames(), server.gaps[0].frames);
        EXPECT_NEAR(toSeconds(*server.loss.heardUntil() - origin), 60, 0.05) << "the stream keeps to the clock again";
    }
}

// At the edge of what the server keeps, the little that it dropped of a hold just longer is a gap as well, in its place
// after what was kept, though a lag that grows by as little without a hold-up that long is a busy machine's jitter.
TEST(StreamLoss, AHoldJustLongerThanTheServerKeepsLosesAGapInItsPlace) {
    for (const auto [held, lost] : {std::pair{19.9, 0.0}, {20.15, 0.15}, {20.4, 0.4}}) {
        SCOPED_TRACE(fmt::format("held for {} s", held));
        Server server;
        server.loss.keeps(20 * rate);
        server.runUntil(8);
        server.holdUntil(8 + held);
        server.runUntil(40);
        if (lost == 0) {
            EXPECT_THAT(server.gaps, testing::IsEmpty());
            continue;
        }
        ASSERT_EQ(server.gaps.size(), 1u);
        EXPECT_LE(server.gaps[0].position, 28 * rate);
        EXPECT_GE(server.gaps[0].position, 28 * rate - 3 * fragmentFrames);
        EXPECT_NEAR(server.gaps[0].frames, lost * rate, 2 * fragmentFrames);
        EXPECT_NEAR(toSeconds(*server.loss.heardUntil() - origin), 40, 0.03) << "the stream keeps to the clock";
    }
}

// A source that sleeps, as an output on which nothing plays does, sends nothing meanwhile: the audio after it comes as
// late as it slept, and that is no loss, though the reader was held up meanwhile, and the news of the sleep came only
// after the hold, so that it tells less of it; even where the hold ends after the sleep, with a backlog. A hold longer
// than the server keeps, in which the source sleeps, still loses what the server dropped of what it heard, after what
// it kept: all of it where the reader was told how long the sleep was, and no more than the sleep left untold besides.
TEST(StreamLoss, ASleepOfTheSourceIsAPauseAndNoLossThoughTheReaderIsHeldUpInIt) {
    for (const auto [sleep, told, held, lost] : {std::tuple{1.5, 1.5, 0.5, 0.0},
                                                 {1.5, 0.0, 0.5, 0.0},
                                                 {1.0, 0.5, 1.5, 0.0},
                                                 {3.0, 3.0, 35.0, 12.0},
                                                 {3.0, 0.0, 35.0, 12.0}}) {
        SCOPED_TRACE(fmt::format("asleep for {} s, told {} s, held for {} s", sleep, told, held));
        Server server;
        server.loss.keeps(20 * rate);
        server.runUntil(8);
        server.sleepFor(sleep, told);
        server.holdUntil(8 + held);
        server.runUntil(60);
        if (lost == 0) {
            EXPECT_THAT(server.gaps, testing::IsEmpty());
            EXPECT_NEAR(server.loss.pausedFrames(), sleep * rate, 3 * fragmentFrames);
        } else {
            ASSERT_EQ(server.gaps.size(), 1u);
            EXPECT_LE(server.gaps[0].position, 28 * rate);
            EXPECT_GE(server.gaps[0].position, 28 * rate - 3 * fragmentFrames);
            EXPECT_GE(server.gaps[0].frames, lost * rate - 3 * fragmentFrames);
            EXPECT_LE(server.gaps[0].frames, (lost + sleep - told) * rate + 3 * fragmentFrames);
        }
        EXPECT_NEAR(toSeconds(*server.loss.heardUntil() - origin), 60, 0.05) << "the stream keeps to the clock";
    }
}

// A reader that ends as soon as the hold is over, before the audio of the moment has told what the server dropped,
// takes what has not come of the time until then to be lost, after what was kept. One that keeps up loses nothing so.
TEST(StreamLoss, AReaderThatCannotWaitForTheAudioOfTheMomentCountsWhatHasNotComeAsLost) {
    Server server;
    server.runUntil(8);
    EXPECT_FALSE(server.loss.isBehind(origin + 8s));
    EXPECT_EQ(server.loss.giveUpWaiting(origin + 8s), std::nullopt);
    server.holdUntil(43);
    server.runUntil(43);
    ASSERT_THAT(server.gaps, testing::IsEmpty()) << "nothing has told of the loss yet";
    const auto ended = origin + 43s;
    EXPECT_TRUE(server.loss.isBehind(ended));
    const auto gap = server.loss.giveUpWaiting(ended);
    ASSERT_TRUE(gap.has_value());
    EXPECT_NEAR(gap->position, 28 * rate, 3 * fragmentFrames);
    EXPECT_NEAR(gap->frames, 15 * rate, 3 * fragmentFrames);
    EXPECT_EQ(server.loss.lostFrames(), gap->frames);
    EXPECT_FALSE(server.loss.isBehind(ended));
    EXPECT_NEAR(toSeconds(*server.loss.heardUntil() - origin), 43, 0.05);
}

// What the server tells that it still holds for a reader that takes its backlog no faster than it is heard has been
// heard, but is still to arrive.
TEST(StreamLoss, AudioThatTheServerStillHoldsIsStillToArrive) {
    Server server(20, 2);
    server.runUntil(8);
    server.holdUntil(12);
    server.runUntil(13);
    EXPECT_TRUE(server.loss.isBehind(origin + 13s));
    server.runUntil(16);
    EXPECT_FALSE(server.loss.isBehind(origin + 16s));
    EXPECT_THAT(server.gaps, testing::IsEmpty());
}

// A reader that waited for the audio of a moment and gives up later, while the server was too slow to tell its loss,
// counts against the time until that moment only the audio heard by then: what came after it follows the gap, whether
// the loss was shorter than the wait or longer.
TEST(StreamLoss, AReaderThatGivesUpLateCountsOnlyTheAudioHeardByTheMomentItWaitedFor) {
    for (const double dropped : {1.0, 2.0, 15.0}) {
        SCOPED_TRACE(fmt::format("{} s dropped", dropped));
        Server server(20, 0, 0, 5);
        server.runUntil(8);
        const double resumed = 28 + dropped;
        server.holdUntil(resumed);
        server.runUntil(resumed + 2);
        ASSERT_THAT(server.gaps, testing::IsEmpty()) << "nothing has told of the loss yet";
        const auto moment = origin + fromSeconds(resumed);
        EXPECT_TRUE(server.loss.isBehind(moment));
        const auto gap = server.loss.giveUpWaiting(moment);
        ASSERT_TRUE(gap.has_value());
        EXPECT_NEAR(gap->position, 28 * rate, 3 * fragmentFrames);
        EXPECT_NEAR(gap->frames, dropped * rate, 3 * fragmentFrames);
        EXPECT_EQ(server.loss.lostFrames(), gap->frames);
        EXPECT_NEAR(toSeconds(*server.loss.heardUntil() - origin), resumed + 2, 0.05);
    }
}

// A server that is slow itself after the hold sends even the audio of the moment late, and is too slow to answer: a
// reader that gives up counts lost no more than the hold can have cost beyond what the server keeps, none for a hold
// shorter than that, and what was on its way follows the gap, on the clock. None of the audio of the moment goes before
// the gap, though some of what was kept, still on its way, may follow it.
TEST(StreamLoss, AReaderThatGivesUpOnASlowServerCountsOnlyWhatTheHoldCost) {
    for (const auto [held, lost] : {std::pair{35.0, 15.0}, {17.0, 0.0}}) {
        SCOPED_TRACE(fmt::format("held for {} s", held));
        Server server(20, 0, 1.5, 5);
        server.loss.keeps(20 * rate);
        server.runUntil(8);
        server.holdUntil(8 + held);
        server.runUntil(8 + held + 0.5);
        ASSERT_THAT(server.gaps, testing::IsEmpty()) << "nothing has told of the loss yet";
        const auto moment = origin + fromSeconds(8 + held);
        ASSERT_TRUE(server.loss.isBehind(moment));
        const auto gap = server.loss.giveUpWaiting(moment);
        if (lost == 0) {
            EXPECT_EQ(gap, std::nullopt);
        } else {
            ASSERT_TRUE(gap.has_value());
            EXPECT_LE(gap->position, 28 * rate);
            EXPECT_GE(gap->position, 26 * rate);
            EXPECT_NEAR(gap->frames, lost * rate, 3 * fragmentFrames);
        }
        EXPECT_FALSE(server.loss.isBehind(moment));
        server.runUntil(60);
        EXPECT_THAT(server.gaps, testing::IsEmpty());
        EXPECT_EQ(server.loss.lostFrames(), gap ? gap->frames : 0);
        EXPECT_NEAR(toSeconds(*server.loss.heardUntil() - origin), 60, 0.05) << "the stream keeps to the clock";
    }
}

// A server that is slow itself after the hold sends what it kept little by little, and a reader that gives up has
// received only some of it, while the server tells that it still holds the rest: that was heard, and is no loss, and
// the gap lies after it, beyond what has come, all of which the reader is told is still to come. What the server told
// counts, whatever it says that it keeps, and where the reader read only a while after its thread ran again, as the
// server dropped audio until then; the server's first account then places the end of what it kept by as much too
// early. The audio of the moment keeps to the clock.
TEST(StreamLoss, AReaderThatGivesUpWhileTheServerStillSendsWhatItKeptCountsOnlyWhatItDropped) {
    // The first 3.7 s of what was kept come as they are heard, or all of it: 1.7 s or 18 s are still on their way.
    // A server says that it keeps less than it does where what waits on the connection is kept too.
    for (const auto [paced, saysItKeeps, ranBefore] :
         {std::tuple{3.7, 18.5, 0.0}, {20.0, 18.5, 0.0}, {3.7, 20.0, 1.0}}) {
        SCOPED_TRACE(fmt::format("paced for {} s, said to keep {} s, ran {} s before", paced, saysItKeeps, ranBefore));
        Server server(20, paced);
        server.loss.keeps(std::llround(saysItKeeps * rate));
        server.runUntil(8);
        server.holdUntil(43, ranBefore);
        server.runUntil(45);
        ASSERT_THAT(server.gaps, testing::IsEmpty()) << "nothing has told of the loss yet";
        const auto moment = origin + 43s;
        ASSERT_TRUE(server.loss.isBehind(moment));
        const auto gap = server.loss.giveUpWaiting(moment);
        ASSERT_TRUE(gap.has_value());
        EXPECT_NEAR(gap->frames, 15 * rate, 3 * fragmentFrames);
        // Heard from 8 s on, 20 s were kept.
        EXPECT_LE(gap->position, 28 * rate);
        EXPECT_GE(gap->position, std::llround((28 - ranBefore) * rate) - 3 * fragmentFrames);
        EXPECT_GT(gap->position, server.received) << "after what is still to come";
        EXPECT_NEAR(server.loss.toldHeardBy(moment), 43 * rate, 3 * fragmentFrames);
        EXPECT_FALSE(server.loss.isBehind(moment));
        server.runUntil(70);
        EXPECT_THAT(server.gaps, testing::IsEmpty());
        EXPECT_EQ(server.loss.lostFrames(), gap->frames);
        EXPECT_NEAR(toSeconds(*server.loss.heardUntil() - origin), 70, 0.05) << "the stream keeps to the clock";
    }
}

// A server that is slow itself after the hold sends all that it kept at once, and then the audio of the moment in
// bursts, which never arrives steadily, and a reader gives up on a moment a while after it ran again, by when the audio
// of the moment until then has come, whether the server has answered since or not, or as it ran again, when the first
// burst alone has come: the gap lies after what the server kept and before that audio, none of which a reader that
// waits for the gap is given until then.
TEST(StreamLoss, AReaderThatGivesUpLaterThanTheHoldEndedLaysTheGapBeforeTheAudioOfTheMoment) {
    for (const auto [ranUntil, givenUp, unanswering] :
         {std::tuple{41.0, 39.5, 0.0}, {38.02, 38.0, 0.0}, {41.0, 39.5, 5.0}}) {
        SCOPED_TRACE(fmt::format("given up on {} s at {} s, unanswering for {} s", givenUp, ranUntil, unanswering));
        Server server(20, 0, 0, unanswering, 0, 0.15);
        server.loss.keeps(20 * rate);
        server.runUntil(8);
        server.holdUntil(38);
        server.runUntil(ranUntil);
        ASSERT_THAT(server.gaps, testing::IsEmpty()) << "nothing has told of the loss yet";
        const auto moment = origin + fromSeconds(givenUp);
        ASSERT_TRUE(server.loss.isBehind(moment));
        EXPECT_LE(server.loss.heardBy(moment), 28 * rate) << "the audio of the moment waits for the gap";
        const auto gap = server.loss.giveUpWaiting(moment);
        ASSERT_TRUE(gap.has_value());
        // An account of the server comes with the first burst, a while after the reader ran again, and the server
        // kept none of the audio of the moment until the reader took some of what it kept: the gap lies within the
        // fragment that the server may have begun before the reader ran again.
        EXPECT_LE(gap->position, 28 * rate);
        EXPECT_GE(gap->position, 28 * rate - fragmentFrames);
        EXPECT_NEAR(gap->frames, 10 * rate, 3 * fragmentFrames);
        server.runUntil(50);
        EXPECT_THAT(server.gaps, testing::IsEmpty());
        EXPECT_NEAR(toSeconds(*server.loss.heardUntil() - origin), 50, 0.05) << "the stream keeps to the clock";
    }
}

// A reader that gives up lays the gap where what the server kept ends: after what is still on its way of it, also
// before the server has answered anything since the hold, and, for a moment inside what was dropped, after all of it,
// though less of it was heard by that moment than has come. None of it was heard after the loss.
TEST(StreamLoss, AReaderThatGivesUpLaysTheGapWhereWhatTheServerKeptEnds) {
    // A server says that it keeps less than it does where what waits on the connection is kept too.
    for (const auto [paced, moment, unanswering, saysItKeeps] : {std::tuple{3.7, 43.0, 5.0, 20.0},
                                                                 {20.0, 43.0, 5.0, 20.0},
                                                                 {0.0, 41.0, 5.0, 18.5},
                                                                 {3.7, 38.0, 5.0, 20.0},
                                                                 {3.7, 38.0, 0.0, 20.0}}) {
        SCOPED_TRACE(fmt::format("paced for {} s, given up on {} s, unanswering for {} s, said to keep {} s", paced,
                                 moment, unanswering, saysItKeeps));
        Server server(20, paced, 0, unanswering);
        server.loss.keeps(std::llround(saysItKeeps * rate));
        server.runUntil(8);
        server.holdUntil(43);
        server.runUntil(45);
        ASSERT_THAT(server.gaps, testing::IsEmpty()) << "nothing has told of the loss yet";
        const auto at = origin + fromSeconds(moment);
        ASSERT_TRUE(server.loss.isBehind(at));
        const auto gap = server.loss.giveUpWaiting(at);
        ASSERT_TRUE(gap.has_value());
        // Heard from 8 s on, 20 s were kept.
        EXPECT_LE(gap->position, 28 * rate);
        EXPECT_GE(gap->position, 28 * rate - 2 * fragmentFrames);
        EXPECT_NEAR(gap->frames, 15 * rate, 3 * fragmentFrames);
        server.runUntil(70);
        EXPECT_THAT(server.gaps, testing::IsEmpty());
        EXPECT_EQ(server.loss.lostFrames(), gap->frames);
        EXPECT_NEAR(toSeconds(*server.loss.heardUntil() - origin), 70, 0.05) << "the stream keeps to the clock";
    }
}

// A pause and a resume clicked on the window of a stopped program: the reader gives up waiting on a moment within what
// the server kept, before it has come, and then on one within what the server dropped. The first costs nothing, as all
// that was heard by then is still to come; the second lays all that was dropped after all that was kept, once.
TEST(StreamLoss, AReaderThatGivesUpWithinWhatTheServerKeptAndThenBeyondCountsTheLossOnce) {
    for (const auto [paced, unanswering] : {std::pair{20.0, 5.0}, {20.0, 0.0}, {3.7, 5.0}}) {
        SCOPED_TRACE(fmt::format("paced for {} s, unanswering for {} s", paced, unanswering));
        Server server(20, paced, 0, unanswering);
        server.loss.keeps(20 * rate);
        server.runUntil(8);
        server.holdUntil(43);
        server.runUntil(45);
        const auto paused = origin + 20s;
        ASSERT_TRUE(server.loss.isBehind(paused));
        EXPECT_EQ(server.loss.giveUpWaiting(paused), std::nullopt);
        EXPECT_FALSE(server.loss.isBehind(paused));
        EXPECT_NEAR(server.loss.toldHeardBy(paused), 20 * rate, 3 * fragmentFrames) << "all of it is still to come";
        server.runUntil(47);
        const auto resumed = origin + fromSeconds(41.5);
        ASSERT_TRUE(server.loss.isBehind(resumed));
        const auto gap = server.loss.giveUpWaiting(resumed);
        ASSERT_TRUE(gap.has_value());
        EXPECT_LE(gap->position, 28 * rate);
        EXPECT_GE(gap->position, 28 * rate - 2 * fragmentFrames);
        EXPECT_NEAR(gap->frames, 15 * rate, 3 * fragmentFrames);
        server.runUntil(100);
        EXPECT_THAT(server.gaps, testing::IsEmpty());
        EXPECT_EQ(server.loss.lostFrames(), gap->frames);
        EXPECT_NEAR(toSeconds(*server.loss.heardUntil() - origin), 100, 0.05) << "the stream keeps to the clock";
    }
}

} // namespace
} // namespace orvane::test
