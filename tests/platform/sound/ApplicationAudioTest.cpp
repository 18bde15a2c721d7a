#include "platform/sound/ApplicationAudio.h"

#include "platform/process/ChildProcess.h"
#include "platform/sound/PlaybackStream.h"
#include "platform/sound/SoundDevices.h"
#include "support/base/Testing.h"
#include "support/platform/LateNews.h"
#include "support/platform/OutputMute.h"
#include "support/platform/PrivateSoundServer.h"
#include "support/platform/ProcessHoldUp.h"
#include "support/platform/SlowSoundThread.h"

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <numeric>
#include <random>
#include <sstream>
#include <thread>
#include <utility>

namespace orvane::test {
namespace {

constexpr int rate = ApplicationAudio::format.sampleRate;
// The news of a hold-up may be of any time since the server's thread last looked at the clock, which it does every
// tenth of a second: so a playback told of late may be counted lost for that much more than this process was held up.
constexpr std::int64_t beatSlack = rate / 10;
// Of one program no monitor stands in for a playback told of late: what it played after the hold-up until its stream's
// first audio, which a busy machine brings late, counts lost too.
constexpr std::int64_t firstAudioSlack = rate / 5;
// One program, whose playbacks are followed one by one: what the server holds for one goes with it. paplay is pacat.
const SoundApplication playerApplication{"Player", "pacat"};

// Another program that plays quietly on the followed program's output all along, so that its monitor holds that too.
std::unique_ptr<ChildProcess> playBeside(PrivateSoundServer& pulse) {
    auto other = pulse.playAsApplication(tone(300, 60, {48000, 2}, 0.05f), "Other");
    EXPECT_TRUE(waitUntil([&] { return !pulse.control({"list", "short", "sink-inputs"}).empty(); }));
    return other;
}

// When the server's thread ran again after a stop of this process that it saw before `countedAt`: on a busy machine a
// while after this process went on, and it counts what a playback lost until then.
Instant soundThreadWentOn(const SoundServer& server, const ProcessStop& stop, Instant countedAt) {
    const SoundServer::Lock lock(server);
    const auto heldUp = server.holdUpBetween(lock, stop.wentOnAt - stop.length, countedAt);
    return std::max(heldUp ? heldUp->until : stop.wentOnAt, stop.wentOnAt);
}

// The next program begins to play while the reader is held up, as when a meeting's voices come one after another: it
// is followed only once the reader goes on. Where another program plays on its output, what it played until its
// stream's first audio is lost; as nothing tells when it began, all of the hold-up counts. Alone there, its output's
// monitor, which the server kept through the stop, holds it. The one before ended before the hold-up, so that only the
// beginning can count.
TEST(ApplicationAudio, WhatAPlaybackPlaysWhileTheReaderIsHeldUpBeforeItIsFollowedIsLost) {
    for (const bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "beside another program" : "alone on its output");
        PrivateSoundServer pulse;
        const TemporaryFolder folder;
        const auto other = beside ? playBeside(pulse) : nullptr;
        const auto clock = systemClock();
        const auto origin = clock->now();
        ApplicationAudio audio(SoundServer::connect(), playerApplication, origin);
        const auto first = pulse.playAsApplication(tone(500, 1), "Player");
        const auto later = writeSound(folder / "later.wav", tone(500, 20));
        ASSERT_TRUE(waitUntil([&] {
            audio.poll(clock->now());
            return first->exitStatus().has_value() && audio.receivedEnd() > 0;
        }));
        const ChildProcess next(
            {"/bin/sh", "-c", "sleep 4; exec paplay --device=speakers --client-name=Player " + later.native()});
        const auto heldUp = framesIn(stopThisProcessFor(10s), rate);
        const auto resumed = framesIn(clock->now() - origin, rate);
        ASSERT_TRUE(waitUntil([&] {
            audio.poll(clock->now());
            return audio.receivedEnd() > resumed && audio.arrivedEnd() > resumed;
        }));
        if (beside) {
            EXPECT_GT(audio.lostFrames(), 5 * rate);
            EXPECT_LE(audio.lostFrames(), heldUp + beatSlack + firstAudioSlack);
        } else {
            EXPECT_EQ(audio.lostFrames(), 0);
        }
    }
}

// A short sound, a notification or a voice message, that begins and ends while the reader is held up has gone by the
// time the server's news of it is read: all of it was unheard, and the recording says that it may have lost the time,
// until the server's thread itself ran again and read the news, which may be of any moment until then: on a busy
// machine that thread works through what waited for it for tens of milliseconds after it goes on.
TEST(ApplicationAudio, APlaybackThatBeganAndEndedWhileTheReaderWasHeldUpIsCountedLost) {
    PrivateSoundServer pulse;
    const TemporaryFolder folder;
    const auto clock = systemClock();
    const auto origin = clock->now();
    const auto server = SoundServer::connect();
    ApplicationAudio audio(server, playerApplication, origin);
    // When the news of the playback was read, after the recorder read it: under the server's lock.
    Instant toldAt{};
    const auto listening = server->onNewPlayback([&](std::uint32_t) { toldAt = clock->now(); });
    audio.poll(clock->now());
    const auto clip = writeSound(folder / "clip.wav", tone(500, 3));
    const ChildProcess played(
        {"/bin/sh", "-c", "sleep 3; exec paplay --device=speakers --client-name=Player " + clip.native()});
    const auto stop = stopThisProcessAndSeeWith("sleep 0.5; kill -STOP {0}; sleep 10; kill -CONT {0}");
    ASSERT_TRUE(played.exitStatus().has_value());
    Instant countedAt{};
    ASSERT_TRUE(waitUntil([&] {
        countedAt = clock->now();
        audio.poll(countedAt);
        return audio.lostFrames() > 3 * rate;
    }));
    const auto told = [&] {
        const SoundServer::Lock lock(*server);
        return toldAt;
    }();
    const auto counted = std::max(soundThreadWentOn(*server, stop, countedAt), told) - (stop.wentOnAt - stop.length);
    EXPECT_LE(audio.lostFrames(), framesIn(counted, rate) + beatSlack) << "held up for " << framesIn(stop.length, rate);
}

// A reader that is late while the server's thread runs on loses nothing of a playback that ends meanwhile: its
// stream took all of it.
TEST(ApplicationAudio, APlaybackThatEndsWhileOnlyTheReaderIsLateIsKeptWholeAndNothingIsLost) {
    PrivateSoundServer pulse;
    const auto clock = systemClock();
    const auto origin = clock->now();
    ApplicationAudio audio(SoundServer::connect(), std::nullopt, origin);
    const auto player = pulse.playAsApplication(tone(500, 3), "Player");
    ASSERT_TRUE(waitUntil([&] {
        audio.poll(clock->now());
        return audio.receivedEnd() > 0;
    }));
    ASSERT_TRUE(waitUntil([&] { return player->exitStatus().has_value(); }));
    std::this_thread::sleep_for(2s);

    Sound recorded{ApplicationAudio::format, {}};
    std::vector<float> block;
    const auto resumed = framesIn(clock->now() - origin, rate);
    ASSERT_TRUE(waitUntil([&] {
        audio.poll(clock->now());
        block.assign(static_cast<std::size_t>((audio.end() - recorded.frames()) * ApplicationAudio::format.channels),
                     0.0f);
        audio.takeInto(block);
        recorded.samples.insert(recorded.samples.end(), block.begin(), block.end());
        return recorded.frames() > resumed;
    }));
    EXPECT_NEAR(recorded.secondsOf(500), 3, 0.05);
    EXPECT_EQ(audio.lostFrames(), 0);
}

// What the sound server keeps of a stream whose reader is held up, where the stream leaves that to it: PulseAudio's
// longest queue, of 4 MiB in the frames that the stream asks for, and what it has handed on to us beside that, which
// was 2.08 s after stops of 14 and 16 s (it kept 12.99 to 13.01 s).
constexpr std::int64_t serverKeeps =
    4 * 1024 * 1024 / (sizeof(float) * ApplicationAudio::format.channels) + 208 * rate / 100;

// After a hold-up what the server kept arrives at once. It waits in the stream and is read as the track is taken, so
// that the track holds only the next moments of it, however long the hold-up was; and all of it is there, in order. A
// busy machine may hold it up for longer than the server keeps: then what the server dropped beyond that, and only
// that, is counted lost, and is silence in its place.
TEST(ApplicationAudio, TheBacklogOfAHoldUpIsReadIntoTheTrackAsItIsTaken) {
    PrivateSoundServer pulse;
    const auto clock = systemClock();
    const auto origin = clock->now();
    ApplicationAudio audio(SoundServer::connect(), std::nullopt, origin);
    const auto player = pulse.playAsApplication(tone(500, 30), "Player");
    ASSERT_TRUE(waitUntil([&] {
        audio.poll(clock->now());
        return audio.receivedEnd() > 0;
    }));
    // Where the track ended before the hold-up, which a busy machine is slow to begin.
    const auto before = audio.end();
    const auto heldUp = framesIn(stopThisProcessFor(8s), rate);
    const auto resumed = framesIn(clock->now() - origin, rate);
    // The whole system is heard through each output's monitor, and the server sends their backlogs in turn.
    ASSERT_TRUE(waitUntil([&] {
        audio.poll(clock->now());
        return audio.arrivedEnd() > resumed;
    }));
    EXPECT_LT(audio.end() - before, 2 * rate);
    EXPECT_GT(audio.arrivedEnd() - before, 8 * rate);

    constexpr std::int64_t blockFrames = 2048;
    std::vector<float> block(blockFrames * ApplicationAudio::format.channels);
    std::int64_t taken = 0;
    std::optional<std::int64_t> firstHeard;
    // Blocks of silence after the first that was heard, and the runs of them.
    std::int64_t silentAfterwards = 0;
    int silences = 0;
    bool wasHeard = false;
    while (taken + blockFrames <= resumed) {
        // As a reader does, it takes what is there: the audio after the hold-up waits until it has told whether the
        // server dropped any.
        ASSERT_TRUE(waitUntil([&] {
            audio.poll(clock->now());
            return audio.end() >= taken + blockFrames;
        }));
        audio.takeInto(block);
        const bool heard = std::ranges::any_of(block, [](float sample) { return std::abs(sample) > 0.01f; });
        firstHeard = firstHeard ? firstHeard : heard ? std::optional(taken) : std::nullopt;
        silentAfterwards += firstHeard && !heard ? 1 : 0;
        silences += firstHeard && !heard && wasHeard ? 1 : 0;
        wasHeard = heard;
        taken += blockFrames;
        ASSERT_LT(audio.end() - std::max(taken, before), 2 * rate);
    }
    EXPECT_TRUE(firstHeard.has_value());
    // The hold-up as this process saw it differs from the server's by how late its threads ran again, and the server
    // drops whole fragments of 20 ms.
    constexpr std::int64_t slack = rate / 10;
    const auto dropped = heldUp - serverKeeps;
    EXPECT_LE(audio.lostFrames(), std::max<std::int64_t>(dropped + slack, 0)) << "held up for " << heldUp;
    // Less than a third of a second late is the jitter of a busy machine, and no loss.
    if (dropped > rate * 3 / 10 + slack)
        EXPECT_GE(audio.lostFrames(), dropped - slack) << "held up for " << heldUp;
    EXPECT_LE(silences, 1);
    EXPECT_LE(silentAfterwards * blockFrames, audio.lostFrames());
    EXPECT_GE(silentAfterwards * blockFrames, audio.lostFrames() - 2 * blockFrames);
}

// A playback that plays on past what the server keeps for a reader that is held up, and ends before the reader goes
// on, takes what the server kept with it: the rest of it is lost, and counted so. Alone on its output, the output's
// monitor holds what the server kept of the stop, and only what it did not keep is lost: a stop longer than the monitor
// is kept for.
TEST(ApplicationAudio, APlaybackThatEndsWhileTheReaderIsHeldUpMayHaveLostItsEnd) {
    for (const auto [beside, played, stop] : {std::tuple{true, 8.0, 12s}, {false, 16.0, 18s}}) {
        SCOPED_TRACE(beside ? "beside another program" : "alone on its output");
        PrivateSoundServer pulse;
        const auto other = beside ? playBeside(pulse) : nullptr;
        const auto clock = systemClock();
        const auto origin = clock->now();
        ApplicationAudio audio(SoundServer::connect(), playerApplication, origin);
        const auto player = pulse.playAsApplication(tone(500, played), "Player");
        ASSERT_TRUE(waitUntil([&] {
            audio.poll(clock->now());
            return audio.receivedEnd() > 0;
        }));
        const auto heard = audio.receivedEnd();
        const auto heldUp = framesIn(stopThisProcessFor(stop), rate);
        ASSERT_TRUE(player->exitStatus().has_value());
        ASSERT_TRUE(waitUntil([&] {
            audio.poll(clock->now());
            return audio.receivedEnd() > heard && audio.arrivedEnd() > framesIn(clock->now() - origin, rate) - rate;
        }));
        EXPECT_GT(audio.lostFrames(), beside ? 4 * rate : rate);
        if (!beside)
            EXPECT_LT(audio.lostFrames(), heldUp - 10 * rate) << "the monitor kept the most of the stop";
    }
}

// Whether a stop of the program lost a playback is judged from what the server's thread saw of the stop, whichever
// thread comes to the playback first and however late: a reader that looks at the clock and is stopped before it
// polls, one that comes round to the playback more than a second after that thread ran again, one that had not read
// any of the playback yet, and the news of an end that reaches that thread before it looks at the clock again or only
// after it has, which stopping the server as this process goes on forces. A playback that ends plays on past what the
// server kept for us, which goes with it. Its stream may have had no audio yet when the stop came, or audio that
// followed a pause and that the reader had not read: its output was suspended until then, which the server's thread
// tells of by no audio. So it is where another program plays on the same output; alone there, the output's monitor
// holds what the server kept of the stop, and nothing is lost. On a busy machine the server's thread may run again a
// while after this process went on, and its news of the end comes only then; and a hold-up of that thread before the
// stop makes the news of the playback's beginning late, which may have played unheard from a moment before it.
TEST(ApplicationAudio, WhatAStopLostOfAPlaybackIsCountedWhicheverThreadComesToItFirst) {
    enum class Playing { endsInTheStop, beginsAndPlaysOn, beginsAndEnds };
    enum class Order {
        readerAtOnce,
        readerLate,
        stopBeforeTheFirstRead,
        stopBetweenClockAndPoll,
        newsAfterTheBeat,
        newsAfterTheBeatReaderLate,
        openedWithoutAudio,
        stopAfterAPauseBeforeThePoll
    };
    for (const auto [playing, order, beside, name] : {
             std::tuple{Playing::endsInTheStop, Order::readerAtOnce, true, "ends in the stop, the reader at once"},
             {Playing::endsInTheStop, Order::readerLate, true, "ends in the stop, the reader late"},
             {Playing::endsInTheStop, Order::stopBeforeTheFirstRead, true, "ends in the stop, before its first read"},
             {Playing::endsInTheStop, Order::stopBetweenClockAndPoll, true, "ends in the stop, between clock and poll"},
             {Playing::endsInTheStop, Order::newsAfterTheBeat, true, "ends in the stop, told after the beat"},
             {Playing::endsInTheStop, Order::newsAfterTheBeatReaderLate, true, "told after the beat, the reader late"},
             {Playing::endsInTheStop, Order::openedWithoutAudio, true,
              "ends in the stop, its stream without audio before"},
             {Playing::endsInTheStop, Order::stopAfterAPauseBeforeThePoll, true,
              "ends in the stop, resumed before it unread"},
             {Playing::beginsAndPlaysOn, Order::readerLate, true, "begins and plays on, the reader late"},
             {Playing::beginsAndPlaysOn, Order::stopBetweenClockAndPoll, true,
              "begins and plays on, between clock and poll"},
             {Playing::beginsAndEnds, Order::readerLate, true, "begins and ends, the reader late"},
             {Playing::beginsAndEnds, Order::stopBetweenClockAndPoll, true, "begins and ends, between clock and poll"},
             {Playing::endsInTheStop, Order::readerAtOnce, false, "ends in the stop alone, the reader at once"},
             {Playing::endsInTheStop, Order::stopBetweenClockAndPoll, false,
              "ends in the stop alone, between clock and poll"},
             {Playing::beginsAndPlaysOn, Order::readerLate, false, "begins alone and plays on, the reader late"},
             {Playing::beginsAndPlaysOn, Order::stopBetweenClockAndPoll, false,
              "begins alone and plays on, between clock and poll"},
         }) {
        SCOPED_TRACE(name);
        PrivateSoundServer pulse;
        const TemporaryFolder folder;
        const auto other = beside ? playBeside(pulse) : nullptr;
        const auto clock = systemClock();
        const auto origin = clock->now();
        const auto server = SoundServer::connect();
        const LateNewsOfPlaybacks lateNews(*server);
        ApplicationAudio audio(server, playerApplication, origin);
        audio.poll(clock->now());
        std::unique_ptr<ChildProcess> played;
        // The output goes on again as the stop begins, or a moment before it.
        const auto resumeOutput = order == Order::openedWithoutAudio ? "kill -STOP {0}; pactl suspend-sink speakers 0; "
                                  : order == Order::stopAfterAPauseBeforeThePoll
                                      ? "pactl suspend-sink speakers 0; sleep 0.3; kill -STOP {0}; "
                                      : "kill -STOP {0}; ";
        if (order == Order::openedWithoutAudio)
            pulse.control({"suspend-sink", "speakers", "1"});
        if (playing == Playing::endsInTheStop) {
            played = pulse.playAsApplication(tone(500, 30), "Player");
            // The watch opens a stream on the server's thread, which takes in what arrives, unread until a poll.
            if (order == Order::stopBeforeTheFirstRead || order == Order::openedWithoutAudio)
                ASSERT_TRUE(waitUntil([&] { return pulse.isRecorded("speakers.monitor"); }));
            else
                ASSERT_TRUE(waitUntil([&] {
                    audio.poll(clock->now());
                    return audio.receivedEnd() > 0;
                }));
            if (order == Order::stopAfterAPauseBeforeThePoll) {
                // The reader takes all there is, beyond the end of the playback's track once it has had nothing for
                // seconds. What it has taken is what it counts: taking reads the streams further, so that the end may
                // have moved on by then.
                pulse.control({"suspend-sink", "speakers", "1"});
                const auto playedOut = framesIn(clock->now() + 4s - origin, rate);
                std::vector<float> block;
                std::int64_t taken = 0;
                ASSERT_TRUE(waitUntil([&] {
                    audio.poll(clock->now());
                    block.assign(static_cast<std::size_t>((audio.end() - taken) * ApplicationAudio::format.channels),
                                 0.0f);
                    audio.takeInto(block);
                    taken += std::ssize(block) / ApplicationAudio::format.channels;
                    return taken >= playedOut;
                })) << "taken "
                    << taken << " of " << playedOut << ", the track at " << audio.end();
            }
        } else {
            const auto sound = writeSound(folder / "sound.wav", tone(500, playing == Playing::beginsAndEnds ? 3 : 20));
            played = std::make_unique<ChildProcess>(std::vector<std::string>{
                "/bin/sh", "-c", "sleep 3; exec paplay --device=speakers --client-name=Player " + sound.native()});
        }
        ASSERT_FALSE(played->exitStatus().has_value()) << "it plays until the stop";
        const bool afterTheBeat = order == Order::newsAfterTheBeat || order == Order::newsAfterTheBeatReaderLate;
        // The end waits with the stopped server until this process has run again for a second.
        const auto script =
            afterTheBeat
                ? fmt::format("sleep 0.5; kill -STOP {{0}}; sleep 9; kill -STOP {0}; sleep 0.2; kill -KILL {1}; "
                              "sleep 1; kill -CONT {{0}}; sleep 1; kill -CONT {0}",
                              pulse.processID(), played->id())
            : playing == Playing::endsInTheStop
                ? fmt::format("sleep 0.5; {}sleep 9; kill -KILL {}; sleep 1; kill -CONT {{0}}", resumeOutput,
                              played->id())
                : std::string("sleep 0.5; kill -STOP {0}; sleep 10; kill -CONT {0}");
        const auto clockBefore = clock->now();
        const auto stop = stopThisProcessAndSeeWith(script);
        const auto stoppedAt = stop.wentOnAt - stop.length;
        if (playing == Playing::endsInTheStop)
            ASSERT_EQ(played->exitStatus(), 128 + SIGKILL) << "it played on until the stop ended it";
        if (order == Order::stopBetweenClockAndPoll)
            audio.poll(clockBefore);
        if (order == Order::readerLate || order == Order::newsAfterTheBeatReaderLate)
            std::this_thread::sleep_for(1500ms);
        if (!beside) {
            const auto resumed = framesIn(clock->now() - origin, rate);
            ASSERT_TRUE(waitUntil([&] {
                audio.poll(clock->now());
                return audio.arrivedEnd() > resumed;
            }));
            EXPECT_EQ(audio.lostFrames(), 0);
            continue;
        }
        Instant countedAt{};
        EXPECT_TRUE(waitUntil([&] {
            countedAt = clock->now();
            audio.poll(countedAt);
            return audio.lostFrames() > 3 * rate;
        })) << "lost "
            << audio.lostFrames() << " of " << framesIn(stop.length, rate);
        // From the stop, or from the late news of the beginning before it, until the server's thread ran again.
        const auto since = std::min(stoppedAt, lateNews.since().value_or(stoppedAt));
        const auto threadWentOn = soundThreadWentOn(*server, stop, countedAt);
        const auto counted = framesIn(threadWentOn - since, rate);
        EXPECT_LE(audio.lostFrames(),
                  counted + 2 * beatSlack + (playing == Playing::endsInTheStop ? 0 : firstAudioSlack))
            << "held up for " << framesIn(stop.length, rate) << ", the server's thread until "
            << framesIn(threadWentOn - stop.wentOnAt, rate) << " after";
    }
}

// What a track of the system audio holds, taken as a reader takes it.
struct Taker {
    ApplicationAudio& audio;
    Sound recorded{ApplicationAudio::format, {}};
    std::vector<float> block;
    // When the frames counted lost last grew, after the look that counted them.
    std::int64_t lost = 0;
    Instant lossCountedAt{};

    void take() {
        audio.poll(systemClock()->now());
        if (audio.lostFrames() != lost) {
            lost = audio.lostFrames();
            lossCountedAt = systemClock()->now();
        }
        takeFrames(audio.end() - recorded.frames());
    }
    // As a recorder takes the track up to the moment at which the recording ends: all that is there at a look, which
    // grows as it is taken, as far as `until`.
    void takeUpTo(std::int64_t until) {
        audio.poll(systemClock()->now());
        while (recorded.frames() < until && audio.end() > recorded.frames())
            takeFrames(std::min({audio.end(), until, recorded.frames() + rate / 10}) - recorded.frames());
    }
    void takeFrames(std::int64_t frames) {
        block.assign(static_cast<std::size_t>(frames * ApplicationAudio::format.channels), 0.0f);
        audio.takeInto(block);
        recorded.samples.insert(recorded.samples.end(), block.begin(), block.end());
    }
    // Until `player` has ended, and all it played is in the track. A player ends once the server has its last audio,
    // which its stream delivers after that, on a busy machine tens of milliseconds later: the track is taken half a
    // second past what had come by then, which it can be only once that stream has delivered all or ended.
    void takeAll(const ChildProcess& player) {
        ASSERT_TRUE(waitUntil([&] {
            take();
            return player.exitStatus().has_value();
        }));
        const auto played = audio.receivedEnd() + rate / 2;
        ASSERT_TRUE(waitUntil([&] {
            take();
            return recorded.frames() >= played;
        }));
    }
};

// How long a stretch of a track that is being taken is heard from `from` on, from its first audible frame to its last.
// Each frame is looked at once: a busy machine leaves the reader behind the clock, and looking again at all that was
// taken on each take would leave it further behind each time.
class HeardSince {
public:
    explicit HeardSince(std::int64_t from) : looked_(from) {}

    double seconds(const Sound& track) {
        for (; looked_ < track.frames(); ++looked_)
            if (std::abs(track.samples[static_cast<std::size_t>(looked_ * track.format.channels)]) > 0.02f) {
                first_ = first_.value_or(looked_);
                last_ = looked_;
            }
        return first_ ? static_cast<double>(last_ + 1 - *first_) / rate : 0;
    }

private:
    std::int64_t looked_;
    std::optional<std::int64_t> first_;
    std::int64_t last_ = 0;
};

// An output that the server suspends, as it does one on which nothing plays, gives a playback's stream no audio for a
// while, and then the rest of the playback, which has waited meanwhile: that is a pause, kept as silence, and no loss,
// whether the track waits for it or gives it up first.
TEST(ApplicationAudio, APauseOfTheOutputIsSilenceAndNoLoss) {
    for (const auto& [application, paused] : {std::pair{std::optional<SoundApplication>(), 1500ms},
                                              {std::optional<SoundApplication>(), 4500ms},
                                              {std::optional(playerApplication), 1500ms},
                                              {std::optional(playerApplication), 4500ms}}) {
        SCOPED_TRACE(fmt::format("{} s, {}", toSeconds(paused), application ? "one program" : "the whole system"));
        PrivateSoundServer pulse;
        const auto clock = systemClock();
        ApplicationAudio audio(SoundServer::connect(), application, clock->now());
        const auto player = pulse.playAsApplication(tone(500, 6), "Player");
        Taker taker{audio};
        ASSERT_TRUE(waitUntil([&] {
            taker.take();
            return taker.recorded.secondsOf(500) > 1;
        }));
        pulse.control({"suspend-sink", "speakers", "1"});
        const auto resumeAt = clock->now() + paused;
        ASSERT_TRUE(waitUntil([&] {
            taker.take();
            return clock->now() >= resumeAt;
        }));
        pulse.control({"suspend-sink", "speakers", "0"});
        taker.takeAll(*player);
        EXPECT_NEAR(taker.recorded.secondsOf(500), 6, 0.1);
        EXPECT_EQ(audio.lostFrames(), 0);
    }
}

// The sound thread held up for half a second as the output pauses, as a busy machine holds it now and then: across the
// beginning of the pause, within it, or across its end, so that the news of the output's sleep comes late. Too short a
// hold-up for the server to drop anything, it leaves the pause a pause, silence and no loss.
TEST(ApplicationAudio, APauseOfTheOutputIsNoLossThoughTheSoundThreadIsHeldUpInIt) {
    enum class Held { acrossItsBeginning, within, acrossItsEnd };
    for (const auto& [application, held] : {std::pair{std::optional<SoundApplication>(), Held::acrossItsBeginning},
                                            {std::optional(playerApplication), Held::within},
                                            {std::optional<SoundApplication>(), Held::acrossItsEnd}}) {
        SCOPED_TRACE(
            fmt::format("{}, held {}", application ? "one program" : "the whole system",
                        std::array{"across its beginning", "within", "across its end"}[std::to_underlying(held)]));
        PrivateSoundServer pulse;
        const auto clock = systemClock();
        const auto server = SoundServer::connect();
        ApplicationAudio audio(server, application, clock->now());
        const auto player = pulse.playAsApplication(tone(500, 6), "Player");
        Taker taker{audio};
        const auto takeUntil = [&](Instant moment) {
            return waitUntil([&] {
                taker.take();
                return clock->now() >= moment;
            });
        };
        ASSERT_TRUE(waitUntil([&] {
            taker.take();
            return taker.recorded.secondsOf(500) > 1;
        }));
        std::optional<SoundServer::Lock> heldUp;
        const auto holdFor = [&](Duration length) {
            heldUp.emplace(*server);
            std::this_thread::sleep_for(length);
        };
        if (held == Held::acrossItsBeginning)
            heldUp.emplace(*server);
        pulse.control({"suspend-sink", "speakers", "1"});
        const auto resumeAt = clock->now() + 1500ms;
        if (held == Held::acrossItsBeginning)
            holdFor(500ms);
        heldUp.reset();
        ASSERT_TRUE(takeUntil(clock->now() + 300ms));
        if (held == Held::within)
            holdFor(500ms);
        heldUp.reset();
        ASSERT_TRUE(takeUntil(resumeAt - 300ms));
        if (held == Held::acrossItsEnd)
            holdFor(300ms);
        pulse.control({"suspend-sink", "speakers", "0"});
        if (held == Held::acrossItsEnd)
            std::this_thread::sleep_for(300ms);
        heldUp.reset();
        taker.takeAll(*player);
        EXPECT_NEAR(taker.recorded.secondsOf(500), 6, 0.1);
        EXPECT_EQ(audio.lostFrames(), 0);
    }
}

// Adds outputs to the server's two, as a desktop with a headset, a screen and a dock has.
void addOutputs(const PrivateSoundServer& pulse, int outputs) {
    for (int output = 2; output < outputs; ++output)
        pulse.control({"load-module", "module-null-sink", fmt::format("sink_name=output{}", output), "rate=48000"});
}

std::size_t sinkInputCount(const PrivateSoundServer& pulse) {
    std::istringstream lines(pulse.control({"list", "short", "sink-inputs"}));
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        ++count;
    return count;
}

// A stop of the program that the server bridges, as it does for a microphone, costs the whole system none of a
// playback that ends in it: the monitor of its output goes on through the stop, and the server keeps what it hears.
// So it does one program that plays alone on its output. Where another program plays there, each playback of the one
// is followed alone, and what the server held for one that ends in the stop goes with it: the time in the stop after
// the last of its audio that came is counted lost, as it may have played on then. The clip ends halfway through the
// stop. A stop of under a second, as a desktop that hangs for a moment makes, outlasts what the connection holds of the
// playback's stream too, while other programs play quietly on other outputs.
TEST(ApplicationAudio, AShortStopCostsTheWholeSystemNoneOfAPlaybackThatEndsInIt) {
    enum class Others { none, elsewhere, beside };
    for (const auto& [application, stop, others] :
         {std::tuple{std::optional<SoundApplication>(), 0.9, Others::elsewhere},
          {std::optional<SoundApplication>(), 1.0, Others::none},
          {std::optional<SoundApplication>(), 3.0, Others::none},
          {std::optional(playerApplication), 0.9, Others::elsewhere},
          {std::optional(playerApplication), 3.0, Others::none},
          {std::optional(playerApplication), 3.0, Others::beside}}) {
        SCOPED_TRACE(fmt::format("{} s, {}{}", stop, application ? "one program" : "the whole system",
                                 others == Others::beside ? " beside another on its output" : ""));
        PrivateSoundServer pulse;
        const TemporaryFolder folder;
        std::vector<std::unique_ptr<ChildProcess>> quiet;
        if (others == Others::beside)
            quiet.push_back(playBeside(pulse));
        if (others == Others::elsewhere) {
            addOutputs(pulse, 3);
            const auto hum = writeSound(folder / "hum.wav", tone(300, 30, {48000, 2}, 0.05f));
            quiet.push_back(pulse.playIntoMicrophone(tone(300, 30, {48000, 1}, 0.05f)));
            quiet.push_back(std::make_unique<ChildProcess>(
                std::vector<std::string>{"paplay", "--device=output2", "--client-name=Hum", hum.native()}));
            ASSERT_TRUE(waitUntil([&] { return sinkInputCount(pulse) == 2; }));
        }
        const auto clock = systemClock();
        ApplicationAudio audio(SoundServer::connect(), application, clock->now());
        Taker taker{audio};
        const double clip = 0.8 + stop / 2.0;
        const auto player = pulse.playAsApplication(tone(500, clip), "Player");
        // The monitors give silence before it plays.
        ASSERT_TRUE(waitUntil([&] {
            taker.take();
            return taker.recorded.secondsOf(500) > 0;
        }));
        const auto heldUp = framesIn(
            stopThisProcessWith(fmt::format("sleep 0.3; kill -STOP {{0}}; sleep {}; kill -CONT {{0}}", stop)), rate);
        ASSERT_TRUE(player->exitStatus().has_value()) << "it ended in the stop";
        taker.takeAll(*player);
        if (others != Others::beside) {
            EXPECT_NEAR(taker.recorded.secondsOf(500), clip, 0.05);
            EXPECT_EQ(audio.lostFrames(), 0);
        } else {
            EXPECT_GT(audio.lostFrames(), rate / 2);
            EXPECT_LE(audio.lostFrames(), heldUp + beatSlack);
        }
    }
}

// The server plays a new playback from its first frame while it tells of it and answers what it is, and a busy machine
// makes the sound thread slow to take its answers: a stream opened only once the answer has come missed the clip's
// first 0.2 s here, untold. Of the whole system and of one program alike.
TEST(ApplicationAudio, APlaybackIsHeardFromItsFirstFrameThoughTheSoundThreadIsSlowToTakeTheServersAnswers) {
    for (const auto& application : {std::optional<SoundApplication>(), std::optional(playerApplication)}) {
        SCOPED_TRACE(application ? "one program" : "the whole system");
        PrivateSoundServer pulse;
        const auto server = SoundServer::connect();
        const SlowSoundThread slow(server, 200ms);
        ApplicationAudio audio(server, application, systemClock()->now());
        Taker taker{audio};
        const auto player = pulse.playAsApplication(tone(500, 1), "Player");
        taker.takeAll(*player);
        EXPECT_NEAR(taker.recorded.secondsOf(500), 1, 0.03);
        EXPECT_EQ(audio.lostFrames(), 0);
    }
}

// The level of the first channel, in decibels from that of what `tone` plays.
double levelOf(const Sound& sound) {
    double sum = 0;
    for (std::int64_t frame = 0; frame < sound.frames(); ++frame)
        sum += std::pow(sound.samples[static_cast<std::size_t>(frame * sound.format.channels)], 2);
    return 10 * std::log10(sum / static_cast<double>(std::max<std::int64_t>(sound.frames(), 1)) / (0.5 * 0.5 / 2));
}

// Plays `sound` as the player while the sound thread is held, as a busy machine keeps it waiting now and then, until
// the server has begun to play it and 0.1 s more, with `playing` programs' playbacks then. Gives the player and how
// long the thread was held.
std::pair<std::unique_ptr<ChildProcess>, Duration> playWhileTheSoundThreadIsHeld(PrivateSoundServer& pulse,
                                                                                 const SoundServer& server,
                                                                                 const Sound& sound,
                                                                                 std::size_t playing) {
    const auto clock = systemClock();
    const auto from = clock->now();
    const SoundServer::Lock heldUp(server);
    auto player = pulse.playAsApplication(sound, "Player");
    EXPECT_TRUE(waitUntil([&] { return sinkInputCount(pulse) == playing; }));
    std::this_thread::sleep_for(100ms);
    return {std::move(player), clock->now() - from};
}

// The server tells of a new playback once the sound thread runs, which a busy machine keeps waiting now and then for
// less than a stop of the process is told by: the playback's own stream, opened at the news, misses what it played
// until then, 0.1 s here, which the monitor of its output stands in for, brought back to the level played. So it does
// for one program that plays alone on its output, as the monitor then holds nothing else. Of a muted output the
// monitor has none of it, and that beginning is counted lost.
TEST(ApplicationAudio, APlaybackThatBeginsWhileTheSoundThreadIsHeldIsHeardFromItsFirstFrameAtItsLevel) {
    const std::vector<std::string> quieter{"set-sink-volume", "speakers", "30%"};
    const std::vector<std::string> muting{"set-sink-mute", "speakers", "1"};
    for (const auto& [application, setting] : {std::pair{std::optional<SoundApplication>(), quieter},
                                               {std::optional<SoundApplication>(), muting},
                                               {std::optional(playerApplication), quieter},
                                               {std::optional(playerApplication), muting}}) {
        const bool muted = setting == muting;
        SCOPED_TRACE(
            fmt::format("{}, {}", application ? "one program" : "the whole system", muted ? "muted" : "at 30 %"));
        PrivateSoundServer pulse;
        addOutputs(pulse, 3);
        pulse.control(setting);
        const auto server = SoundServer::connect();
        ApplicationAudio audio(server, application, systemClock()->now());
        Taker taker{audio};
        // The monitors are under way.
        ASSERT_TRUE(waitUntil([&] {
            taker.take();
            return taker.recorded.frames() > rate / 2;
        }));
        const auto [player, held] = playWhileTheSoundThreadIsHeld(pulse, *server, tone(500, 1), 1);
        taker.takeAll(*player);
        if (!muted) {
            const auto played = taker.recorded.spanOf(500);
            ASSERT_TRUE(played);
            EXPECT_NEAR(played->second - played->first, 1, 0.03);
            EXPECT_NEAR(taker.recorded.secondsOf(500), 1, 0.03);
            EXPECT_NEAR(levelOf(taker.recorded.slice(played->first, played->first + 0.1)), 0, 1);
            EXPECT_EQ(audio.lostFrames(), 0);
        } else {
            EXPECT_LT(taker.recorded.secondsOf(500), 0.95);
            EXPECT_GE(audio.lostFrames(), rate / 10);
            EXPECT_LT(audio.lostFrames(), rate);
        }
    }
}

// The newest of the programs' playbacks, by the server's index.
std::string newestPlayback(const PrivateSoundServer& pulse) {
    std::istringstream lines(pulse.control({"list", "short", "sink-inputs"}));
    std::string newest;
    for (std::string line; std::getline(lines, line);)
        if (const auto index = line.substr(0, line.find('\t')); newest.empty() || std::stoi(index) > std::stoi(newest))
            newest = index;
    return newest;
}

// The server ends a playback's stream where it moves the playback to another output, as it does when the playback's
// own output is removed, and the playback plays on there at once. It is followed there from the reader's next look on,
// which a busy machine brings late, here 0.6 s, or else at once: until then the monitor of the output that it moved to
// stands in. Where that holds none of it, as the output is muted, or holds another program's sound too, the time
// counts as lost. A playback moved shortly before its end has ended there before the reader looks again, and its
// output's monitor holds what it played there all the same. All of the clip is heard or counted, and no part of it
// both. An output that renders ahead, as much hardware does, gives a monitor opened on it nothing for its first two
// seconds or so, and hands what a playback moved onto it meanwhile plays there until then to no stream: that is
// counted, also where the new stream, opened at once, gives its first audio only then, more than a second after it was
// opened. A busy machine may leave the reader behind by more than the whole clip, so that it has ended before it could
// be moved: such a round is played again, up to three times.
TEST(ApplicationAudio, APlaybackMovedToAnotherOutputWhileTheReaderIsLateIsHeardOrCountedLost) {
    enum class There { nothing, muted, another };
    enum class Moved { whilePlaying, beforeItsEnd };
    const std::optional<SoundApplication> wholeSystem;
    const auto oneProgram = std::optional(playerApplication);
    // The output that it moves to renders as it plays, as the speakers do, or ahead.
    enum class Renders { asItPlays, ahead };
    // The reader's next look, which a stream's end brings on at once where the reader is not late.
    constexpr Duration late = 600ms;
    constexpr Duration atOnce{};
    for (const auto& [application, there, when, renders, lookLate] :
         {std::tuple{wholeSystem, There::nothing, Moved::whilePlaying, Renders::asItPlays, late},
          {wholeSystem, There::muted, Moved::whilePlaying, Renders::asItPlays, late},
          {wholeSystem, There::nothing, Moved::beforeItsEnd, Renders::asItPlays, late},
          {wholeSystem, There::muted, Moved::beforeItsEnd, Renders::asItPlays, late},
          {oneProgram, There::nothing, Moved::whilePlaying, Renders::asItPlays, late},
          {oneProgram, There::another, Moved::whilePlaying, Renders::asItPlays, late},
          {oneProgram, There::nothing, Moved::beforeItsEnd, Renders::asItPlays, late},
          {wholeSystem, There::nothing, Moved::whilePlaying, Renders::ahead, late},
          {wholeSystem, There::nothing, Moved::beforeItsEnd, Renders::ahead, late},
          {oneProgram, There::nothing, Moved::whilePlaying, Renders::ahead, atOnce}}) {
        SCOPED_TRACE(fmt::format("{}, {}{}{}{}", application ? "one program" : "the whole system",
                                 there == There::muted     ? "onto a muted output"
                                 : there == There::another ? "beside another program"
                                                           : "onto an output of its own",
                                 when == Moved::beforeItsEnd ? ", just before its end" : "",
                                 renders == Renders::ahead ? ", which renders ahead" : "",
                                 lookLate == atOnce ? ", looked at again at once" : ""));
        constexpr int rounds = 3;
        for (int round = 0; round < rounds; ++round) {
            PrivateSoundServer pulse;
            const TemporaryFolder folder;
            std::vector<std::string> load{"load-module", "module-null-sink", "sink_name=second", "rate=48000"};
            if (renders == Renders::asItPlays)
                load.emplace_back("norewinds=1");
            pulse.control(load);
            std::unique_ptr<ChildProcess> other;
            if (there == There::another) {
                const auto hum = writeSound(folder / "hum.wav", tone(300, 30, {48000, 2}, 0.05f));
                other = std::make_unique<ChildProcess>(
                    std::vector<std::string>{"paplay", "--device=second", "--client-name=Hum", hum.native()});
                ASSERT_TRUE(waitUntil([&] { return sinkInputCount(pulse) == 1; }));
            }
            if (there == There::muted)
                pulse.control({"set-sink-mute", "second", "1"});
            const auto server = SoundServer::connect();
            const auto clock = systemClock();
            ApplicationAudio audio(server, application, clock->now());
            Taker taker{audio};
            // Long enough to be moved while it plays, also where a busy machine leaves the reader seconds behind.
            const auto started = clock->now();
            const auto player = pulse.playAsApplication(tone(500, 6), "Player");
            ASSERT_TRUE(waitUntil([&] {
                taker.take();
                return taker.recorded.secondsOf(500) > 0.5 &&
                       (when != Moved::beforeItsEnd || clock->now() - started > 4500ms || player->exitStatus());
            }));
            // Its playback may end between a look at it and the move.
            const auto playing = pulse.control({"list", "short", "sink-inputs"});
            bool moved = !player->exitStatus();
            try {
                if (moved)
                    pulse.control({"move-sink-input", newestPlayback(pulse), "second"});
            } catch (const std::exception&) {
                moved = false;
            }
            if (!moved && round + 1 < rounds)
                continue;
            ASSERT_TRUE(moved) << "heard " << taker.recorded.secondsOf(500) << " s, " << playing;
            // The reader looks again only once the playback has ended there.
            if (when == Moved::beforeItsEnd) {
                ASSERT_TRUE(waitUntil([&] { return player->exitStatus().has_value(); }));
                ASSERT_TRUE(waitUntil([&] { return sinkInputCount(pulse) == (other ? 1u : 0u); }));
            }
            const auto lookedAgain = clock->now() + lookLate;
            ASSERT_TRUE(waitUntil([&] { return clock->now() >= lookedAgain; }));
            taker.takeAll(*player);
            const double lost = static_cast<double>(audio.lostFrames()) / rate;
            EXPECT_NEAR(taker.recorded.secondsOf(500) + lost, 6, 0.1) << "heard " << taker.recorded.secondsOf(500);
            // No more than the output had rendered ahead of the monitor's first audio, two seconds; moved shortly
            // before its end, the clip comes to it long after that.
            if (there == There::nothing && renders == Renders::ahead && when == Moved::whilePlaying)
                EXPECT_LT(lost, 2.1);
            else if (there == There::nothing)
                EXPECT_EQ(audio.lostFrames(), 0);
            else if (when == Moved::whilePlaying)
                EXPECT_GT(lost, 0.5);
            else
                EXPECT_GT(lost, 0);
            EXPECT_LT(taker.recorded.secondsOf(300), 0.05);
            break;
        }
    }
}

// Of one program no monitor stands in where another program plays on the same output, as the monitor holds that too:
// what a playback that the server told of late played before its stream was under way is counted lost, from the sound
// thread's last look at the clock on time, and the other program is not heard. So it is beside one that plays already,
// and beside one that begins with it, of which the server tells in the same moment. The sound thread is held for a
// fifth of a second or so; a busy machine may hold it for longer than half the clip, first as it starts the players
// and then as the thread runs again late, and such a round is played again, up to five times, the last judged by
// what it counted alone.
TEST(ApplicationAudio, OfOneProgramWhatAPlaybackPlayedBeforeTheSoundThreadHeardOfItIsCountedLost) {
    constexpr int rounds = 5;
    for (const bool together : {false, true}) {
        SCOPED_TRACE(together ? "beside another that begins with it" : "beside another that plays already");
        for (int round = 0; round < rounds; ++round) {
            PrivateSoundServer pulse;
            std::unique_ptr<ChildProcess> other;
            if (!together) {
                other = pulse.playAsApplication(tone(300, 30), "Other");
                ASSERT_TRUE(waitUntil([&] { return sinkInputCount(pulse) == 1; }));
            }
            const auto server = SoundServer::connect();
            ApplicationAudio audio(server, playerApplication, systemClock()->now());
            Taker taker{audio};
            ASSERT_TRUE(waitUntil([&] {
                taker.take();
                return taker.recorded.frames() > rate / 2;
            }));
            std::unique_ptr<ChildProcess> player;
            const auto from = systemClock()->now();
            Duration held{};
            {
                const SoundServer::Lock heldUp(*server);
                if (together)
                    other = pulse.playAsApplication(tone(300, 30), "Other");
                player = pulse.playAsApplication(tone(500, 1), "Player");
                ASSERT_TRUE(waitUntil([&] { return sinkInputCount(pulse) == 2; }));
                std::this_thread::sleep_for(100ms);
                held = systemClock()->now() - from;
            }
            taker.takeAll(*player);
            {
                // Until the sound thread itself ran again.
                const SoundServer::Lock lock(*server);
                if (const auto thread = server->holdUpBetween(lock, from, systemClock()->now()))
                    held = std::max(held, thread->until - from);
            }
            const bool heldLong = held > 400ms;
            if (heldLong && round + 1 < rounds)
                continue;
            const auto heard = taker.recorded.secondsOf(500);
            if (!heldLong)
                EXPECT_GT(heard, 0.5);
            EXPECT_LT(heard, 0.95);
            EXPECT_GE(audio.lostFrames(), static_cast<std::int64_t>((1 - heard) * rate) - rate / 100);
            // And from then until the stream's first audio, which a busy machine brings late.
            EXPECT_LE(audio.lostFrames(), framesIn(held, rate) + beatSlack + firstAudioSlack);
            EXPECT_EQ(taker.recorded.secondsOf(300), 0);
            break;
        }
    }
}

// A ramp whose every sample gives its own frame number, up to the 16,384th: what a track kept of its beginning tells
// which frame was heard first.
Sound numberedRamp(double seconds) {
    Sound ramp = silence(seconds);
    for (std::size_t frame = 0; frame < ramp.samples.size(); ++frame)
        ramp.samples[frame] = static_cast<float>(frame % 16'384 + 1) / 32'768;
    return ramp;
}

// Noise of its own seed each time, which matches itself nowhere else.
Sound noise(double seconds, unsigned seed) {
    Sound sound = silence(seconds);
    std::minstd_rand random(seed);
    std::uniform_real_distribution<float> level(-0.2f, 0.2f);
    for (auto& sample : sound.samples)
        sample = level(random);
    return sound;
}

// The frame of the ramp heard first in `sound`, where any is.
std::optional<std::int64_t> firstRampFrame(const Sound& sound) {
    for (std::int64_t frame = 0; frame < sound.frames(); ++frame)
        if (const auto sample = sound.samples[static_cast<std::size_t>(frame * sound.format.channels)]; sample > 0)
            return std::lround(sample * 32'768) - 1;
    return std::nullopt;
}

// The frames of a numbered ramp that `sound` holds, and the first of them that it holds.
struct RampHeard {
    std::optional<std::int64_t> first;
    std::int64_t frames = 0;
};

// Of the first channel: a sample below half a step of the ramp is the resampler's ringing, or silence.
RampHeard rampHeard(const Sound& sound) {
    RampHeard heard;
    for (std::int64_t frame = 0; frame < sound.frames(); ++frame)
        if (const auto sample = sound.samples[static_cast<std::size_t>(frame * sound.format.channels)];
            sample > 0.5f / 32'768) {
            heard.first = heard.first.value_or(std::lround(sample * 32'768) - 1);
            ++heard.frames;
        }
    return heard;
}

// An output that renders ahead, as much hardware does, gives a monitor opened on it nothing for its first two seconds
// or so, and holds back a playback that begins there meanwhile until it has played out what it rendered before: the
// playback's own stream then hears it from its first frame, some milliseconds before the monitor gives its own first
// audio, which holds the playback only from later on. All of the clip is heard, and nothing of it counted lost, of the
// whole system and of one program. A busy machine may start the player only once the monitor has given its first
// audio; and now and then the server gives the stream its first audio only with the monitor's, and without those first
// moments, which nothing tells: such a round is played again, up to three times.
TEST(ApplicationAudio, APlaybackThatBeginsBeforeItsOutputsMonitorsFirstAudioIsHeardFromItsFirstFrame) {
    for (const auto& application : {std::optional<SoundApplication>(), std::optional(playerApplication)}) {
        SCOPED_TRACE(application ? "one program" : "the whole system");
        constexpr int rounds = 3;
        for (int round = 0; round < rounds; ++round) {
            PrivateSoundServer pulse;
            const TemporaryFolder folder;
            pulse.control({"load-module", "module-null-sink", "sink_name=second", "rate=48000"});
            const auto clip = writeSound(folder / "clip.wav", numberedRamp(0.3));
            const auto clock = systemClock();
            const auto openedAt = clock->now();
            ApplicationAudio audio(SoundServer::connect(), application, openedAt);
            Taker taker{audio};
            // Within a second of the monitor's first audio, as the monitor would wait no longer for the playback's
            // stream's first audio to stand in until then.
            ASSERT_TRUE(waitUntil([&] {
                taker.take();
                return clock->now() - openedAt >= 1300ms;
            }));
            const auto from = static_cast<double>(taker.recorded.frames()) / rate;
            const auto player = std::make_unique<ChildProcess>(
                std::vector<std::string>{"paplay", "--device=second", "--client-name=Player", clip.native()});
            ASSERT_TRUE(waitUntil([&] {
                taker.take();
                return sinkInputCount(pulse) > 0 || player->exitStatus().has_value();
            }));
            const bool beforeTheMonitor = audio.awaitsFirstAudio();
            if (!beforeTheMonitor && round + 1 < rounds)
                continue;
            ASSERT_TRUE(beforeTheMonitor) << "the player began only once the monitor gave its first audio";
            taker.takeAll(*player);
            const auto heard = rampHeard(taker.recorded.slice(from, taker.recorded.seconds()));
            if (heard.first != 0 && audio.lostFrames() == 0 && round + 1 < rounds)
                continue;
            EXPECT_EQ(heard.first, 0);
            // The resampler rings for some frames after the ramp's last.
            EXPECT_NEAR(heard.frames + audio.lostFrames(), rate * 3 / 10, rate / 1000);
            EXPECT_EQ(audio.lostFrames(), 0);
            break;
        }
    }
}

// The server renders an output in blocks of some milliseconds, and a playback's stream hears only what it renders
// once the stream is attached: where the sound thread comes to the news of the playback tens of milliseconds late,
// too briefly to be told, the server has rendered a block or two of it before then. Of one program beside another
// that plays on the same output, what the monitor holds beyond the other's own stream is the followed program's, and
// tells how much that was, to the frame; and where the thread comes at once, that nothing was. Also with the output
// turned down, whose monitor is brought back by its volume.
TEST(ApplicationAudio, OfOneProgramBesideAnotherWhatAPlaybackPlayedBeforeItsStreamWasAttachedIsCounted) {
    for (const auto& [delay, volume] : {std::pair{30ms, "100%"}, {30ms, "30%"}, {0ms, "100%"}}) {
        SCOPED_TRACE(fmt::format("the news taken {} ms late, the output at {}", delay.count(), volume));
        PrivateSoundServer pulse;
        pulse.control({"set-sink-volume", "speakers", volume});
        const auto other = pulse.playAsApplication(noise(60, 7), "Other");
        ASSERT_TRUE(waitUntil([&] { return sinkInputCount(pulse) == 1; }));
        const auto server = SoundServer::connect();
        // Before the recorder's own listener, so that it comes to each news that much later.
        const auto slow = server->onNewPlayback([&](std::uint32_t) { std::this_thread::sleep_for(delay); });
        ApplicationAudio audio(server, playerApplication, systemClock()->now());
        Taker taker{audio};
        ASSERT_TRUE(waitUntil([&] {
            taker.take();
            return taker.recorded.frames() > rate / 2;
        }));
        int missed = 0;
        for (int round = 0; round < 4; ++round) {
            const auto lostBefore = audio.lostFrames();
            const auto from = static_cast<double>(taker.recorded.frames()) / rate;
            const auto startedAt = systemClock()->now();
            const auto player = pulse.playAsApplication(numberedRamp(0.4), "Player");
            taker.takeAll(*player);
            const bool heldUp = [&] {
                const SoundServer::Lock lock(*server);
                return server->holdUpBetween(lock, startedAt, systemClock()->now()).has_value();
            }();
            const auto first = firstRampFrame(taker.recorded.slice(from, taker.recorded.seconds()));
            ASSERT_TRUE(first);
            missed += *first > 0;
            // A busy machine may hold the sound thread up for long enough to be a stop, all of which counts, as a
            // playback may have begun anywhere in it.
            const auto lost = audio.lostFrames() - lostBefore;
            if (heldUp) {
                EXPECT_GE(lost, *first - rate / 1000) << "round " << round;
                continue;
            }
            // Less than a millisecond of the ramp's quietest frames lies below what the monitor can tell.
            EXPECT_NEAR(lost, *first, rate / 1000) << "round " << round;
        }
        if (delay > 0ms)
            EXPECT_GT(missed, 0);
        // The other program is not heard.
        EXPECT_EQ(taker.recorded.slice(0, 0.5).peak(), 0);
    }
}

// Of one program, where another program begins a playback on the same output together with the followed one, or one
// of its playbacks ends as the followed one begins, the monitor holds the other's sound beside the followed one's
// beginning, and what the other's stream missed of its own: none of that is counted against the followed program,
// which loses nothing there but what its own stream did not hear. Which of the two the server tells of first, and how
// far apart, is left to the programs' own starts. The monitor is open from a playback of the other's before.
TEST(ApplicationAudio, OfOneProgramAnotherBeginningOrEndingBesideABeginningIsNotCountedAgainstIt) {
    enum class Other { first, second, ending };
    for (const auto order : {Other::second, Other::first, Other::ending}) {
        SCOPED_TRACE(fmt::format("the other's playback {}", std::to_underlying(order)));
        PrivateSoundServer pulse;
        const auto server = SoundServer::connect();
        LateNewsOfPlaybacks late(*server);
        ApplicationAudio audio(server, playerApplication, systemClock()->now());
        Taker taker{audio};
        taker.takeAll(*pulse.playAsApplication(noise(0.3, 1), "Other"));
        for (int round = 0; round < 6; ++round) {
            const auto lostBefore = audio.lostFrames();
            late.forget();
            const auto from = static_cast<double>(taker.recorded.frames()) / rate;
            std::unique_ptr<ChildProcess> other;
            std::unique_ptr<ChildProcess> player;
            const auto ramp = numberedRamp(0.4);
            if (order == Other::second)
                player = pulse.playAsApplication(ramp, "Player");
            // Ending a moment after the followed playback begins, some milliseconds either way.
            other = pulse.playAsApplication(noise(order == Other::ending ? 0.15 : 0.4, 10 + round), "Other");
            if (order == Other::ending)
                ASSERT_TRUE(waitUntil([&] { return sinkInputCount(pulse) == 1 || other->exitStatus(); }));
            if (!player)
                player = pulse.playAsApplication(ramp, "Player");
            taker.takeAll(*player);
            taker.takeAll(*other);
            const auto first = firstRampFrame(taker.recorded.slice(from, taker.recorded.seconds()));
            ASSERT_TRUE(first);
            // On a busy machine the sound thread may come late to the news, and what may have played unheard meanwhile
            // counts, as nothing can tell.
            if (late.toldLate())
                continue;
            // Nothing where it lost nothing; at most what it lost where it did, which may go untold.
            EXPECT_LE(audio.lostFrames() - lostBefore, std::max<std::int64_t>(*first, 0) + rate / 1000)
                << "round " << round;
        }
    }
}

// A tone with 2 ms of silence every 50 ms, which tells where each part of it lies in what was heard.
constexpr double notchEvery = 0.05;
constexpr double notchLength = 0.002;

Sound notchedTone(double seconds) {
    auto sound = tone(500, seconds, ApplicationAudio::format);
    for (auto at = framesIn(fromSeconds(notchEvery), rate); at < sound.frames();
         at += framesIn(fromSeconds(notchEvery), rate))
        std::fill_n(sound.samples.begin() + at * 2, framesIn(fromSeconds(notchLength), rate) * 2, 0.0f);
    return sound;
}

// Where the notches of a notched tone lie in `sound`, and the frame after its last audible one.
struct Notches {
    std::vector<std::int64_t> starts;
    std::int64_t lastEnd = 0;
    std::int64_t end = 0;
};

Notches notchesOf(const Sound& sound) {
    // A tone dips below this level for a frame at most where it crosses zero.
    constexpr float audible = 0.01f;
    const auto notch = framesIn(fromSeconds(notchLength), rate);
    Notches notches;
    std::optional<std::int64_t> lastAudible;
    for (std::int64_t frame = 0; frame < sound.frames(); ++frame) {
        if (std::abs(sound.samples[static_cast<std::size_t>(frame * 2)]) <= audible)
            continue;
        if (lastAudible && frame - *lastAudible > notch / 2 && frame - *lastAudible < 2 * notch) {
            notches.starts.push_back(*lastAudible + 1);
            notches.lastEnd = frame;
        }
        lastAudible = frame;
    }
    notches.end = lastAudible.value_or(-1) + 1;
    return notches;
}

// What a program plays is the meeting, not what the user chose to hear of it: the whole system is heard at the level
// that each program plays, while the user turns the output down and while they mute it, with two outputs and with six.
// A busy machine may take seconds for each change, so the tone plays on until the last change has been heard, and
// then ends; its notches tell that nothing of it was left out or repeated.
TEST(ApplicationAudio, TheWholeSystemIsHeardAtTheLevelThatItPlaysWhateverTheOutputsVolume) {
    for (const int outputs : {2, 6}) {
        SCOPED_TRACE(fmt::format("{} outputs", outputs));
        PrivateSoundServer pulse;
        addOutputs(pulse, outputs);
        const auto played = notchedTone(90);
        const auto clock = systemClock();
        const auto origin = clock->now();
        ApplicationAudio audio(SoundServer::connect(), std::nullopt, origin);
        Taker taker{audio};
        const auto player = pulse.playAsApplication(played, "Player");
        HeardSince toneHeard(0);
        ASSERT_TRUE(waitUntil([&] {
            taker.take();
            return toneHeard.seconds(taker.recorded) > 1;
        })) << "the player "
            << (player->exitStatus() ? fmt::format("ended with {}", *player->exitStatus()) : "plays") << "; taken "
            << taker.recorded.frames() << ", the track at " << audio.end() << ", arrived " << audio.arrivedEnd();
        // When the output was set so, in seconds of the track.
        std::vector<double> changes{0};
        for (const auto& change : {std::vector<std::string>{"set-sink-volume", "speakers", "30%"},
                                   {"set-sink-mute", "speakers", "1"},
                                   {"set-sink-volume", "speakers", "20%"},
                                   {"set-sink-mute", "speakers", "0"}}) {
            pulse.control(change);
            changes.push_back(toSeconds(clock->now() - origin));
            const auto next = clock->now() + 1500ms;
            ASSERT_TRUE(waitUntil([&] {
                taker.take();
                return clock->now() >= next;
            }));
        }
        const auto heardUntil = framesIn(fromSeconds(changes.back() + 1.2), rate);
        ASSERT_TRUE(waitUntil([&] {
            taker.take();
            return taker.recorded.frames() >= heardUntil;
        }));
        ASSERT_FALSE(player->exitStatus().has_value()) << "the tone ended before the last change was heard";
        player->signal(SIGKILL);
        taker.takeAll(*player);
        EXPECT_EQ(audio.lostFrames(), 0);
        for (std::size_t change = 1; change < changes.size(); ++change) {
            const auto heard = taker.recorded.slice(changes[change] + 0.3, changes[change] + 1.2);
            EXPECT_NEAR(levelOf(heard), 0, 1) << "after change " << change << " at " << changes[change] << " s";
        }
        const auto notches = notchesOf(taker.recorded);
        ASSERT_GT(notches.starts.size(), 100u);
        for (std::size_t notch = 1; notch < notches.starts.size(); ++notch)
            ASSERT_NEAR(static_cast<double>(notches.starts[notch] - notches.starts[notch - 1]) / rate, notchEvery,
                        0.001)
                << "after notch " << notch << ", at " << static_cast<double>(notches.starts[notch - 1]) / rate << " s";
    }
}

// The output's volume changes within a moment of a playback's beginning, which the monitor stands in for until the
// playback's own stream is under way: the monitor heard the change a moment before or after the server told of it, 2
// to 12 ms here, and each of its frames is brought back by the volume that it heard. Turned down just before the
// playback began, as a user does when a call rings, and just after, while the sound thread was held.
TEST(ApplicationAudio, AVolumeChangedAsAPlaybackBeginsIsBroughtBackWhereTheMonitorHeardTheChange) {
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "just before it began" : "just after it began");
        PrivateSoundServer pulse;
        pulse.control({"set-sink-volume", "speakers", "87%"});
        const std::vector<std::string> turnedDown{"set-sink-volume", "speakers", "51%"};
        const auto server = SoundServer::connect();
        ApplicationAudio audio(server, std::nullopt, systemClock()->now());
        Taker taker{audio};
        ASSERT_TRUE(waitUntil([&] {
            taker.take();
            return taker.recorded.frames() > rate / 2;
        }));
        std::unique_ptr<ChildProcess> player;
        {
            const SoundServer::Lock heldUp(*server);
            if (before)
                pulse.control(turnedDown);
            player = pulse.playAsApplication(tone(500, 1), "Player");
            ASSERT_TRUE(waitUntil([&] { return sinkInputCount(pulse) == 1; }));
            std::this_thread::sleep_for(100ms);
        }
        if (!before)
            pulse.control(turnedDown);
        taker.takeAll(*player);
        const auto played = taker.recorded.trimmed();
        EXPECT_NEAR(played.seconds(), 1, 0.01);
        // Of each 5 ms, the level furthest from the played one, and where.
        std::pair<double, double> worst{0, 0};
        for (double at = 0; at + 0.005 <= played.seconds(); at += 0.005)
            if (const auto level = levelOf(played.slice(at, at + 0.005)); std::abs(level) > std::abs(worst.first))
                worst = {level, at};
        EXPECT_NEAR(worst.first, 0, 1) << "at " << worst.second << " s";
        EXPECT_EQ(audio.lostFrames(), 0);
    }
}

// A short clip is heard to its last frame at the level that it played, of the whole system with its output turned down
// and of one program: a player ends once the server has its last audio, which the playback's stream delivers after
// that, on a busy machine tens of milliseconds later. Three clips one after another.
TEST(ApplicationAudio, AShortClipIsHeardToItsLastFrameAtItsLevel) {
    for (const auto& application : {std::optional<SoundApplication>(), std::optional(playerApplication)}) {
        SCOPED_TRACE(application ? "one program" : "the whole system");
        PrivateSoundServer pulse;
        addOutputs(pulse, 6);
        pulse.control({"set-sink-volume", "speakers", "30%"});
        ApplicationAudio audio(SoundServer::connect(), application, systemClock()->now());
        Taker taker{audio};
        for (int clip = 1; clip <= 3; ++clip) {
            SCOPED_TRACE(fmt::format("clip {}", clip));
            const auto player = pulse.playAsApplication(notchedTone(0.4), "Player");
            taker.takeAll(*player);
            const auto notches = notchesOf(taker.recorded);
            ASSERT_FALSE(notches.starts.empty());
            const auto end = taker.recorded.slice(static_cast<double>(notches.lastEnd) / rate,
                                                  static_cast<double>(notches.end) / rate);
            EXPECT_NEAR(end.seconds(), notchEvery - notchLength, 0.001);
            EXPECT_NEAR(levelOf(end), 0, 1);
        }
    }
}

// Where the server told of a playback late, its output's monitor stands in for its beginning until its own stream is
// under way, and the stream follows on from the monitor: each was laid along the clock by its first audio, which a busy
// machine brings late, and the one laid later is followed on from in step, so that the clip repeats and leaves out
// nothing where it goes over.
TEST(ApplicationAudio, AStreamFollowsOnFromItsOutputsMonitorInStep) {
    PrivateSoundServer pulse;
    addOutputs(pulse, 3);
    pulse.control({"set-sink-volume", "speakers", "30%"});
    const auto server = SoundServer::connect();
    ApplicationAudio audio(server, std::nullopt, systemClock()->now());
    Taker taker{audio};
    ASSERT_TRUE(waitUntil([&] {
        taker.take();
        return taker.recorded.frames() > rate / 2;
    }));
    const auto [player, held] = playWhileTheSoundThreadIsHeld(pulse, *server, notchedTone(1), 1);
    taker.takeAll(*player);
    const auto notches = notchesOf(taker.recorded);
    ASSERT_EQ(notches.starts.size(), 19u);
    for (std::size_t notch = 1; notch < notches.starts.size(); ++notch)
        EXPECT_NEAR(static_cast<double>(notches.starts[notch] - notches.starts[notch - 1]) / rate, notchEvery, 0.001)
            << "after notch " << notch;
    EXPECT_EQ(audio.lostFrames(), 0);
}

// A clip that begins as this process goes on after a stop longer than the server keeps, while its output's monitor is
// still to tell what the server dropped of it: the monitor stands in for the clip's beginning, and the clip's stream
// follows on from it in step, repeating and leaving out nothing, as the monitor's backlog is no lateness of the two.
// Of one program, alone on its output, which the program keeps awake with its silence.
TEST(ApplicationAudio, AStreamFollowsOnFromItsOutputsMonitorInStepAfterAStopThatLostSomeOfIt) {
    PrivateSoundServer pulse;
    const auto quiet = pulse.playAsApplication(silence(60), "Player");
    const auto server = SoundServer::connect();
    ApplicationAudio audio(server, playerApplication, systemClock()->now());
    Taker taker{audio};
    ASSERT_TRUE(waitUntil([&] {
        taker.take();
        return taker.recorded.frames() > rate / 2;
    }));
    stopThisProcessFor(18s);
    const auto player = pulse.playAsApplication(notchedTone(1), "Player");
    taker.takeAll(*player);
    EXPECT_GT(audio.lostFrames(), rate);
    const auto notches = notchesOf(taker.recorded);
    ASSERT_EQ(notches.starts.size(), 19u);
    for (std::size_t notch = 1; notch < notches.starts.size(); ++notch)
        EXPECT_NEAR(static_cast<double>(notches.starts[notch] - notches.starts[notch - 1]) / rate, notchEvery, 0.001)
            << "after notch " << notch;
    // Its end is kept to the last frame: a cut shorter than a notch's spacing leaves the notches as they were.
    EXPECT_NEAR(static_cast<double>(notches.end - notches.starts.back()) / rate, notchEvery, 0.001);
}

// Noise, of which each few milliseconds tell which moment of it they are, below 6 kHz: a track that the clock's
// resampling lays a fraction of a frame apart still matches it.
Sound noise(double seconds) {
    auto sound = silence(seconds, {rate, 1});
    std::minstd_rand random(98);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    constexpr std::size_t averaged = 8;
    std::vector<float> recent(averaged);
    for (std::size_t frame = 0; frame < sound.samples.size(); ++frame) {
        recent[frame % averaged] = sample(random);
        sound.samples[frame] = std::reduce(recent.begin(), recent.end()) / std::sqrt(static_cast<float>(averaged));
    }
    return sound;
}

// Of each block of `heard`'s first channel in which `played` is heard, by how many frames it lies later there than in
// `played`, how closely it matches `played` there, and its level there in decibels from that of `played`.
struct Place {
    std::int64_t offset = 0;
    double match = 0;
    double level = 0;
};

// The blocks that placesOf() places, of 5 ms.
constexpr std::int64_t placeBlock = rate / 200;

std::vector<Place> placesOf(const Sound& played, const Sound& heard) {
    constexpr std::int64_t block = placeBlock;
    // The played sound with silence on each side, as far as `heard` reaches.
    const auto margin = heard.frames() + rate;
    std::vector<double> padded(static_cast<std::size_t>(played.frames() + 2 * margin));
    for (std::int64_t frame = 0; frame < played.frames(); ++frame)
        padded[static_cast<std::size_t>(margin + frame)] = played.samples[static_cast<std::size_t>(frame)];
    std::vector<double> first(static_cast<std::size_t>(heard.frames()));
    for (std::int64_t frame = 0; frame < heard.frames(); ++frame)
        first[static_cast<std::size_t>(frame)] = heard.samples[static_cast<std::size_t>(frame * heard.format.channels)];
    const auto matchAt = [&](std::int64_t from, std::int64_t frames, std::int64_t offset) {
        const double* ofHeard = first.data() + from;
        const double* ofPlayed = padded.data() + margin + from - offset;
        double both = 0, heardEnergy = 0, playedEnergy = 0;
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            both += ofHeard[frame] * ofPlayed[frame];
            heardEnergy += ofHeard[frame] * ofHeard[frame];
            playedEnergy += ofPlayed[frame] * ofPlayed[frame];
        }
        return Place{offset, both / std::sqrt(std::max(heardEnergy * playedEnergy, 1e-12)),
                     10 * std::log10(std::max(heardEnergy, 1e-12) / std::max(playedEnergy, 1e-12))};
    };
    const auto bestWithin = [&](std::int64_t from, std::int64_t frames, std::int64_t least, std::int64_t most) {
        Place best{least, -1};
        for (auto offset = std::max(least, from + frames - played.frames() - rate / 2); offset <= most; ++offset)
            if (const auto place = matchAt(from, frames, offset); place.match > best.match)
                best = place;
        return best;
    };
    std::int64_t start = 0, end = heard.frames();
    while (start < end && std::abs(first[static_cast<std::size_t>(start)]) < 0.01)
        ++start;
    while (end > start && std::abs(first[static_cast<std::size_t>(end - 1)]) < 0.01)
        --end;
    std::vector<Place> places;
    if (end - start < 4 * rate / 10)
        return places;
    // It may have begun before what was heard.
    auto offset = bestWithin(start + rate / 10, 2 * block, start - played.frames(), start + rate / 10).offset;
    for (auto from = start + block; from + 2 * block <= end; from += block) {
        places.push_back(bestWithin(from, block, offset - rate / 1000, offset + rate / 1000));
        offset = places.back().offset;
    }
    return places;
}

// More than `least` places, each of which matches what was played and lies where the one before does, to a frame.
void expectInStep(const std::vector<Place>& places, std::size_t least) {
    ASSERT_GT(places.size(), least);
    for (std::size_t block = 1; block < places.size(); ++block) {
        EXPECT_GT(places[block].match, 0.9) << "block " << block;
        EXPECT_LE(std::abs(places[block].offset - places[block - 1].offset), 1) << "block " << block;
    }
}

// Each block of `heard` in which `played` is heard, `least` of them at least, holds it, and lies where the one before
// does, to a frame.
void expectHeardInStep(const Sound& played, const Sound& heard, std::size_t least) {
    expectInStep(placesOf(played, heard), least);
}

// Of `played`, which began before `heard` did, by as much as a busy machine took to start the one and the other: each
// block of what was left of it holds it and lies where the one before does, from where it was first heard to its last
// frame, where its first block places that.
void expectTheRestHeardInStep(const Sound& played, const Sound& heard) {
    const auto places = placesOf(played, heard);
    ASSERT_FALSE(places.empty());
    std::int64_t firstHeard = 0;
    while (firstHeard < heard.frames() &&
           std::abs(heard.samples[static_cast<std::size_t>(firstHeard * heard.format.channels)]) < 0.01)
        ++firstHeard;
    // The blocks are placed from the second one heard to the third last; a block's worth more of the played sound's
    // last frames may lie below what counts as heard.
    const auto blocks = (played.frames() + places.front().offset - firstHeard) / placeBlock - 4;
    expectInStep(places, static_cast<std::size_t>(std::max<std::int64_t>(blocks, 0)));
}

// A clip that begins is heard through its output's monitor until its own stream is under way, and of the whole system
// also where a stop of the program ends it: where the track goes over from one to the other, it goes on from the very
// frame at which the other left off, so that a tone neither jumps in phase nor clicks. Two clips one after another, and
// one that played before the recording began, whose stream and monitor were laid along the clock from then.
TEST(ApplicationAudio, AClipGoesOnFromTheSameFrameWhereItsStreamAndItsOutputsMonitorTakeOver) {
    for (const auto& [application, stops, before] : {std::tuple{std::optional<SoundApplication>(), true, false},
                                                     {std::optional(playerApplication), false, false},
                                                     {std::optional<SoundApplication>(), true, true}}) {
        SCOPED_TRACE(fmt::format("{}{}", application ? "one program" : "the whole system",
                                 before ? ", playing before the recording" : ""));
        PrivateSoundServer pulse;
        addOutputs(pulse, 3);
        pulse.control({"set-sink-volume", "speakers", "30%"});
        const auto played = noise(2);
        std::unique_ptr<ChildProcess> player;
        if (before) {
            player = pulse.playAsApplication(played, "Player");
            ASSERT_TRUE(waitUntil([&] { return sinkInputCount(pulse) == 1; }));
        }
        const auto server = SoundServer::connect();
        LateNewsOfPlaybacks late(*server);
        ApplicationAudio audio(server, application, systemClock()->now());
        Taker taker{audio};
        for (int clip = 0; clip < (before ? 1 : 2); ++clip) {
            SCOPED_TRACE(fmt::format("clip {}", clip));
            late.forget();
            const auto clipAt = systemClock()->now();
            ASSERT_TRUE(waitUntil([&] {
                taker.take();
                return taker.recorded.frames() > rate / 2;
            }));
            // What played before the recording is judged from the recording's beginning.
            const auto from = before ? 0 : taker.recorded.frames();
            if (!before)
                player = pulse.playAsApplication(played, "Player");
            HeardSince heard(from);
            ASSERT_TRUE(waitUntil([&] {
                taker.take();
                return heard.seconds(taker.recorded) > 0.5;
            })) << "the player "
                << (player->exitStatus() ? fmt::format("ended with {}", *player->exitStatus()) : "plays") << "; taken "
                << taker.recorded.frames() << " from " << from << ", the track at " << audio.end() << ", arrived "
                << audio.arrivedEnd() << ", received " << audio.receivedEnd() << ", lost " << audio.lostFrames() << ", "
                << sinkInputCount(pulse) << " playing";
            if (stops) {
                stopThisProcessWith("sleep 0.3; kill -STOP {0}; sleep 1.5; kill -CONT {0}");
                ASSERT_TRUE(player->exitStatus().has_value()) << "it ended in the stop";
            }
            taker.takeAll(*player);
            const auto clipHeard = taker.recorded.slice(static_cast<double>(from) / rate, 1e9);
            if (before)
                expectTheRestHeardInStep(played, clipHeard);
            else
                expectHeardInStep(played, clipHeard, 250);
            const auto heldUp = [&] {
                const SoundServer::Lock lock(*server);
                return server->holdUpBetween(lock, clipAt, systemClock()->now());
            }();
            EXPECT_EQ(audio.lostFrames(), 0)
                << (late.toldLate() ? "the news of a playback came late" : "no news came late")
                << (heldUp ? fmt::format(", the sound thread was held up for {} s",
                                         toSeconds(heldUp->until - heldUp->since))
                           : "");
        }
    }
}

// Mutes the speakers at `times.first` from where the track tells that their monitor is to hand back to a playback's
// own stream next, and unmutes them at `times.second`, on a thread of its own, which keeps the time while the reader
// takes the track. Whether the monitor heard the mute `heardWithin` those seconds of the hand-back, as the track tells
// where the hand-back lies once the mute is found: the hand-back comes where the mute does, if earlier.
bool muteAroundTheHandBack(const SoundServer& server, Taker& taker, Instant origin, std::pair<double, double> times,
                           std::pair<double, double> heardWithin) {
    std::optional<std::int64_t> handBack;
    EXPECT_TRUE(waitUntil([&] {
        taker.take();
        handBack = taker.audio.nextHandBack();
        return handBack.has_value();
    }));
    if (!handBack)
        return false;
    const auto at = [&](double seconds) { return origin + durationOf(*handBack, rate) + fromSeconds(seconds); };
    const auto sleepUntil = [](Instant moment) {
        std::this_thread::sleep_for(std::max(moment - systemClock()->now(), Duration()));
    };
    const std::jthread muting([&] {
        sleepUntil(at(times.first));
        setOutputMute(server, "speakers", true);
        sleepUntil(at(times.second));
        setOutputMute(server, "speakers", false);
    });
    // Looked at before the track is taken, which may pass it at once.
    auto landed = *handBack;
    EXPECT_TRUE(waitUntil([&] {
        taker.audio.poll(systemClock()->now());
        landed = taker.audio.nextHandBack().value_or(landed);
        taker.take();
        return systemClock()->now() >= at(times.second + 0.05);
    }));
    const auto heard = static_cast<double>(landed - *handBack) / rate;
    return heard >= heardWithin.first && heard < heardWithin.second;
}

// Where the monitor of a clip's output hands the clip back to the clip's own stream, a mute or its end a moment before
// moves that splice: the monitor of a muted output holds nothing, and the stream is heard there. Wherever it lies, the
// clip goes on from the very frame at which the other left off, at the level that it plays, and nothing of it is
// repeated or left out. The output is muted or unmuted just before, at and just after the hand-back of a beginning
// told on time, about 0.2 s after the stream's first audio, and of one that began in a stop of the program; the times
// are from the clip's beginning, or, after a stop, from the hand-back as the track tells where it lies. There the
// monitor hears the mute within the times given, or else, as a busy machine may bring it a moment late, the round is
// played again, up to five times; the last is judged wherever its mute landed, as the clip must be whole there too.
struct MuteAtAHandBack {
    bool inAStop = false;
    double mutedAt = 0;
    double unmutedAt = 0;
    std::pair<double, double> heardWithin{};
    const char* name = "";
};

TEST(ApplicationAudio, AMuteWhereTheMonitorAndAStreamTakeOverLeavesTheClipWholeAndInStep) {
    for (const auto& [inAStop, mutedAt, unmutedAt, heardWithin, name] : std::initializer_list<MuteAtAHandBack>{
             {false, 0.15, 0.45, {}, "muted just before a beginning's hand-back"},
             {false, 0.21, 0.5, {}, "muted at a beginning's hand-back"},
             {false, 0.27, 0.55, {}, "muted just after a beginning's hand-back"},
             {false, 0.05, 0.17, {}, "unmuted just before a beginning's hand-back"},
             {false, 0.05, 0.23, {}, "unmuted at a beginning's hand-back"},
             {true, -0.06, 0.25, {-0.1, -0.03}, "muted just before the hand-back after a stop"},
             {true, -0.003, 0.3, {-0.02, 0}, "muted at the hand-back after a stop"}}) {
        SCOPED_TRACE(name);
        constexpr int rounds = 5;
        for (int round = 0; round < rounds; ++round) {
            PrivateSoundServer pulse;
            addOutputs(pulse, 3);
            pulse.control({"set-sink-volume", "speakers", "60%"});
            const TemporaryFolder folder;
            const auto played = noise(1.5);
            const auto clip = writeSound(folder / "clip.wav", played);
            const auto server = SoundServer::connect();
            const LateNewsOfPlaybacks late(*server);
            const auto origin = systemClock()->now();
            ApplicationAudio audio(server, std::nullopt, origin);
            Taker taker{audio};
            ASSERT_TRUE(waitUntil([&] {
                taker.take();
                return taker.recorded.frames() > rate / 2;
            }));
            const auto from = taker.recorded.frames();
            const auto paplay = "paplay --device=speakers --client-name=Player " + clip.native();
            std::unique_ptr<ChildProcess> player;
            std::unique_ptr<ChildProcess> muting;
            if (!inAStop) {
                player = std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", "exec " + paplay});
                muting = std::make_unique<ChildProcess>(std::vector<std::string>{
                    "/bin/sh", "-c",
                    fmt::format("until [ -n \"$(pactl list short sink-inputs)\" ]; do :; done; sleep {}; pactl "
                                "set-sink-mute speakers 1; sleep {}; pactl set-sink-mute speakers 0",
                                mutedAt, unmutedAt - mutedAt)});
            } else {
                player = std::make_unique<ChildProcess>(
                    std::vector<std::string>{"/bin/sh", "-c", "sleep 0.8; exec " + paplay});
                stopThisProcessWith("sleep 0.3; kill -STOP {0}; sleep 1; kill -CONT {0}");
                const bool landed = muteAroundTheHandBack(*server, taker, origin, {mutedAt, unmutedAt}, heardWithin);
                if (!landed && round + 1 < rounds)
                    continue;
            }
            taker.takeAll(*player);
            if (muting)
                EXPECT_EQ(muting->wait(), 0);
            // Where the sound thread came late to the news of a clip that began while the program ran, a mute before
            // the clip's stream's first audio left none to hear it meanwhile, which the recording counts as lost.
            if (!inAStop && late.toldLate() && audio.lostFrames() > 0)
                break;
            const auto places = placesOf(played, taker.recorded.slice(static_cast<double>(from) / rate, 1e9));
            ASSERT_GT(places.size(), 280u);
            for (std::size_t block = 1; block < places.size(); ++block) {
                EXPECT_GT(places[block].match, 0.9) << "block " << block;
                EXPECT_LE(std::abs(places[block].offset - places[block - 1].offset), 1) << "block " << block;
                EXPECT_NEAR(places[block].level, 0, 1) << "block " << block;
            }
            EXPECT_EQ(audio.lostFrames(), 0);
            break;
        }
    }
}

// The outputs are listed only now and then, and seldom on a busy machine: a mute that is undone before the next listing
// leaves the output as it was, but its monitor heard nothing meanwhile. Here the reader is held while the output is
// muted and unmuted as a clip begins, where the monitor stands in for it: the clip's own stream is heard where the
// monitor was muted, and the clip is kept whole at its level.
TEST(ApplicationAudio, AMuteUndoneBeforeTheOutputsAreListedAgainLeavesTheClipWhole) {
    PrivateSoundServer pulse;
    pulse.control({"set-sink-volume", "speakers", "60%"});
    const auto played = noise(1.5);
    const auto server = SoundServer::connect();
    const LateNewsOfPlaybacks late(*server);
    ApplicationAudio audio(server, std::nullopt, systemClock()->now());
    Taker taker{audio};
    ASSERT_TRUE(waitUntil([&] {
        taker.take();
        return taker.recorded.frames() > rate / 2;
    }));
    const auto from = taker.recorded.frames();
    const auto player = pulse.playAsApplication(played, "Player");
    ASSERT_TRUE(waitUntil([&] { return sinkInputCount(pulse) == 1; }));
    pulse.control({"set-sink-mute", "speakers", "1"});
    std::this_thread::sleep_for(50ms);
    pulse.control({"set-sink-mute", "speakers", "0"});
    taker.takeAll(*player);
    // Where the sound thread came late to the news of the clip, and the mute came before its stream's first audio,
    // neither the monitor nor the stream heard the clip meanwhile, and the recording counts that as lost.
    if (late.toldLate() && audio.lostFrames() > 0)
        return;
    const auto places = placesOf(played, taker.recorded.slice(static_cast<double>(from) / rate, 1e9));
    ASSERT_GT(places.size(), 280u);
    for (std::size_t block = 1; block < places.size(); ++block) {
        EXPECT_GT(places[block].match, 0.9) << "block " << block;
        EXPECT_LE(std::abs(places[block].offset - places[block - 1].offset), 1) << "block " << block;
        EXPECT_NEAR(places[block].level, 0, 1) << "block " << block;
    }
    EXPECT_EQ(audio.lostFrames(), 0);
}

// Where the output was muted as a clip began, its monitor holds none of the beginning that the clip's stream, opened
// late as the sound thread was held, missed: that much is lost. Unmuted a moment later, before the monitor hands the
// clip back to its stream, the monitor is heard in between, although the two lie along the clock as a busy machine
// brought their audio, tens of milliseconds apart at times: the clip goes on in step where the monitor comes in and
// where the stream takes over again, and nothing more is lost. Of noise, and of a tone, which matches itself a whole
// period on as well, and whose notches tell where each part of it lies.
TEST(ApplicationAudio, AMonitorUnmutedAsItStandsInForABeginningFollowsOnFromTheStreamInStep) {
    for (const bool ofATone : {false, true}) {
        SCOPED_TRACE(ofATone ? "a tone" : "noise");
        PrivateSoundServer pulse;
        addOutputs(pulse, 3);
        pulse.control({"set-sink-volume", "speakers", "60%"});
        pulse.control({"set-sink-mute", "speakers", "1"});
        const auto server = SoundServer::connect();
        ApplicationAudio audio(server, std::nullopt, systemClock()->now());
        Taker taker{audio};
        ASSERT_TRUE(waitUntil([&] {
            taker.take();
            return taker.recorded.frames() > rate / 2;
        }));
        const auto from = taker.recorded.frames();
        const auto played = ofATone ? notchedTone(1.5) : noise(1.5);
        const auto [player, held] = playWhileTheSoundThreadIsHeld(pulse, *server, played, 1);
        const ChildProcess unmuting({"/bin/sh", "-c", "sleep 0.08; pactl set-sink-mute speakers 0"});
        taker.takeAll(*player);
        EXPECT_EQ(unmuting.wait(), 0);
        const auto heard = taker.recorded.slice(static_cast<double>(from) / rate, 1e9);
        if (ofATone) {
            const auto notches = notchesOf(heard);
            ASSERT_GT(notches.starts.size(), 5u);
            for (std::size_t notch = 1; notch < notches.starts.size(); ++notch)
                EXPECT_NEAR(static_cast<double>(notches.starts[notch] - notches.starts[notch - 1]) / rate, notchEvery,
                            0.001)
                    << "after notch " << notch;
        } else {
            const auto places = placesOf(played, heard);
            ASSERT_GT(places.size(), 50u);
            for (std::size_t block = 1; block < places.size(); ++block) {
                EXPECT_GT(places[block].match, 0.9) << "block " << block;
                EXPECT_LE(std::abs(places[block].offset - places[block - 1].offset), 1) << "block " << block;
                EXPECT_NEAR(places[block].level, 0, 1) << "block " << block;
            }
        }
        EXPECT_GT(audio.lostFrames(), 0);
        EXPECT_LE(audio.lostFrames(), framesIn(held, rate) + beatSlack + firstAudioSlack);
    }
}

// A clip of noise on the speakers, at 60 %, muted or not before it, whose player begins it once told to, so that a test
// can hold the sound thread first and the clip's beginning is told late; and the whole system heard meanwhile.
enum class Muted { no, first };

struct HeldBeginning {
    explicit HeldBeginning(Muted muted) : speakersSet(setUp(pulse, muted)) {}

    // Until half a second was taken, `heardFirst`, and the sound thread looked at the clock on time once more.
    void hearHalfASecondAndALook() {
        ASSERT_TRUE(waitUntil([&] {
            taker.take();
            return taker.recorded.frames() > rate / 2;
        }));
        heardFirst = taker.recorded.frames();
        const auto before = lastLook();
        ASSERT_TRUE(waitUntil([&] { return lastLook() != before; }));
    }
    // Starts the clip, and waits until the server has its playback.
    void beginClip() {
        replaceFile(go, "");
        ASSERT_TRUE(waitUntil([&] { return sinkInputCount(pulse) == 1; }));
    }

    PrivateSoundServer pulse;
    // Set before anything else hears the speakers.
    const bool speakersSet;
    const TemporaryFolder folder;
    const std::filesystem::path go = folder / "go";
    const ChildProcess player{{"/bin/sh", "-c",
                               "until [ -e " + go.native() +
                                   " ]; do :; done; exec paplay --device=speakers "
                                   "--client-name=Player " +
                                   writeSound(folder / "clip.wav", noise(1.5)).native()}};
    const std::shared_ptr<SoundServer> server = SoundServer::connect();
    ApplicationAudio audio{server, std::nullopt, systemClock()->now()};
    Taker taker{audio};
    std::int64_t heardFirst = 0;

private:
    static bool setUp(PrivateSoundServer& pulse, Muted muted) {
        addOutputs(pulse, 3);
        pulse.control({"set-sink-volume", "speakers", "60%"});
        if (muted == Muted::first)
            pulse.control({"set-sink-mute", "speakers", "1"});
        return true;
    }
    Instant lastLook() const {
        const SoundServer::Lock lock(*server);
        return server->lastTimelyLook(lock);
    }
};

// Of a clip told late, what its output's monitor could not hear while the output was muted is lost, and only that:
// here the output is unmuted a moment after the clip began, while the sound thread was held for a fifth of a second,
// too briefly for a stop, and some hundredths of a second before the thread went on and the clip's stream was opened.
// What played since the thread's last look at the clock on time, a moment more, until the unmute counts; the rest,
// until the stream's first audio, the monitor heard. The hold begins as the thread has just looked at the clock, and
// the player waits for it, started before. A hold that the thread took all the same for a stop of the program is
// another case, and that round is played again, up to five times: in the last, such a stop counts no more than the hold
// and what a stop may count beside it.
TEST(ApplicationAudio, OfABeginningToldLateOnlyWhatPlayedWhileTheOutputWasMutedIsCountedLost) {
    constexpr int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        HeldBeginning held(Muted::first);
        auto& pulse = held.pulse;
        auto& player = held.player;
        const auto& server = held.server;
        auto& audio = held.audio;
        auto& taker = held.taker;
        ASSERT_NO_FATAL_FAILURE(held.hearHalfASecondAndALook());
        Instant lookedAt{};
        Instant unmutedBy{};
        {
            const SoundServer::Lock heldUp(*server);
            lookedAt = server->lastTimelyLook(heldUp);
            ASSERT_NO_FATAL_FAILURE(held.beginClip());
            pulse.control({"set-sink-mute", "speakers", "0"});
            unmutedBy = systemClock()->now();
            std::this_thread::sleep_for(std::max(lookedAt + 200ms - unmutedBy, Duration(50ms)));
        }
        const auto releasedAt = systemClock()->now();
        taker.takeAll(player);
        const SoundServer::Lock lock(*server);
        const bool takenForAStop = server->holdUpBetween(lock, lookedAt, unmutedBy + 1s).has_value();
        if (takenForAStop && round + 1 < rounds)
            continue;
        EXPECT_GT(audio.lostFrames(), 0);
        EXPECT_LE(audio.lostFrames(), takenForAStop
                                          ? framesIn(releasedAt - lookedAt, rate) + beatSlack + firstAudioSlack
                                          : framesIn(unmutedBy - lookedAt + 50ms, rate) + rate / 50);
        return;
    }
}

// The longest stretch in which nothing is heard between the first and the last frames of `sound` that are heard.
std::int64_t longestHole(const Sound& sound) {
    std::int64_t longest = 0;
    std::optional<std::int64_t> lastHeard;
    for (std::int64_t frame = 0; frame < sound.frames(); ++frame) {
        const auto at = static_cast<std::size_t>(frame * sound.format.channels);
        if (std::abs(sound.samples[at]) <= 1e-4f && std::abs(sound.samples[at + 1]) <= 1e-4f)
            continue;
        if (lastHeard)
            longest = std::max(longest, frame - *lastHeard - 1);
        lastHeard = frame;
    }
    return longest;
}

bool speakersAreMutedByNews(const SoundServer& server) {
    const auto listed = outputs(server);
    const auto speakers = std::ranges::find(listed, std::string("speakers.monitor"), &Output::monitor);
    const SoundServer::Lock lock(server);
    const auto news = server.outputNews(lock, speakers->index);
    return !news.empty() && !news.back().gain;
}

// Of a clip told late, its output muted a moment after it began, while the sound thread was held for a fifth of a
// second, too briefly for a stop: the monitor heard the clip until the mute and nothing after it, and the clip's
// stream, opened once the thread went on, only from its first audio. The reader comes to all of that late, once the
// news of the mute is there and the stream's first audio with it, as a busy machine brings it. The hole in between is
// counted lost, and no more of the beginning than it, which the monitor heard: the two lie along the clock as their
// arrivals laid them, some hundredths of a second apart at times. A hold that the thread took for a stop of the
// program is another case, and that round is played again, up to five times: in the last, such a stop counts at least
// the hole, and no more than the hold and what a stop may count beside it.
TEST(ApplicationAudio, AMuteInABeginningToldLateIsCountedLostThoughTheReaderComesToItsNewsLate) {
    constexpr int rounds = 5;
    constexpr std::int64_t apart = rate / 20;
    for (int round = 0; round < rounds; ++round) {
        HeldBeginning held(Muted::no);
        auto& pulse = held.pulse;
        auto& player = held.player;
        const auto& server = held.server;
        auto& audio = held.audio;
        auto& taker = held.taker;
        ASSERT_NO_FATAL_FAILURE(held.hearHalfASecondAndALook());
        const auto from = held.heardFirst;
        Instant lookedAt{};
        {
            const SoundServer::Lock heldUp(*server);
            lookedAt = server->lastTimelyLook(heldUp);
            ASSERT_NO_FATAL_FAILURE(held.beginClip());
            std::this_thread::sleep_for(40ms);
            pulse.control({"set-sink-mute", "speakers", "1"});
            std::this_thread::sleep_for(std::max(lookedAt + 200ms - systemClock()->now(), Duration(100ms)));
        }
        const auto releasedAt = systemClock()->now();
        ASSERT_TRUE(waitUntil([&] { return speakersAreMutedByNews(*server); }));
        std::this_thread::sleep_for(200ms);
        taker.takeAll(player);
        const SoundServer::Lock lock(*server);
        const bool takenForAStop = server->holdUpBetween(lock, lookedAt, releasedAt + 1s).has_value();
        if (takenForAStop && round + 1 < rounds)
            continue;
        const auto hole = longestHole(taker.recorded.slice(static_cast<double>(from) / rate, 1e9));
        EXPECT_GE(audio.lostFrames(), hole - apart) << "a hole of " << hole;
        if (takenForAStop) {
            EXPECT_LE(audio.lostFrames(), framesIn(releasedAt - lookedAt, rate) + beatSlack + firstAudioSlack);
        } else {
            EXPECT_GT(hole, apart);
            EXPECT_LE(audio.lostFrames(), hole + apart);
        }
        return;
    }
}

// The reader takes all there is right up to a stop of the program, in which the clip's player ends at once: its
// output's monitor stands in from a moment before the stop, which the track has passed already, and so from the very
// frame that it takes next, of which the frames before have been taken. What the monitor holds goes on from that frame
// all the same. The clip played before the recording began, so that its stream and the monitor lie where their own
// arrivals laid them.
TEST(ApplicationAudio, AClipGoesOnFromTheSameFrameWhereTheMonitorTakesOverAtTheFrameTakenNext) {
    for (const auto& application : {std::optional<SoundApplication>(), std::optional(playerApplication)}) {
        SCOPED_TRACE(application ? "one program" : "the whole system");
        PrivateSoundServer pulse;
        addOutputs(pulse, 3);
        pulse.control({"set-sink-volume", "speakers", "30%"});
        const auto played = noise(4);
        const auto player = pulse.playAsApplication(played, "Player");
        ASSERT_TRUE(waitUntil([&] { return sinkInputCount(pulse) == 1; }));
        ApplicationAudio audio(SoundServer::connect(), application, systemClock()->now());
        Taker taker{audio};
        ASSERT_TRUE(waitUntil([&] {
            taker.take();
            return taker.recorded.trimmed().seconds() > 0.5;
        }));
        const ChildProcess stop(
            {"/bin/sh", "-c",
             fmt::format("kill -STOP {0}; kill -KILL {1}; sleep 0.6; kill -CONT {0}", getpid(), player->id())});
        ASSERT_TRUE(waitUntil([&] {
            taker.take();
            return stop.exitStatus().has_value();
        }));
        ASSERT_EQ(player->exitStatus(), 128 + SIGKILL) << "it played until the stop";
        taker.takeAll(*player);
        expectHeardInStep(played, taker.recorded, 80);
        EXPECT_EQ(audio.lostFrames(), 0);
    }
}

// The level of `sound`'s first channel in each tenth of a second between `from` and `to`.
std::vector<double> levelsOf(const Sound& sound, double from, double to) {
    std::vector<double> levels;
    for (double at = from; at + 0.1 <= to; at += 0.1)
        levels.push_back(levelOf(sound.slice(at, at + 0.1)));
    return levels;
}

// A stop of the program costs the whole system none of a clip that begins or ends in it, at any volume of its output:
// the output's monitor, which the server keeps through the stop, stands in for what the clip's own stream missed,
// brought back to the level that the clip plays. Of a muted output the monitor hears nothing, so that the time in
// the stop is counted lost, as for one program, also where the output is muted only in the stop, of which the news
// comes once the program runs again. A volume set a moment before the stop is the one that the monitor heard from
// then on, and not the one that it heard before.
TEST(ApplicationAudio, AStopCostsTheWholeSystemNoneOfAClipThatBeginsOrEndsInItAtAnyVolume) {
    // What the script does before the stop, and in it.
    constexpr auto soon = "0.3";
    constexpr auto turnedDown = "0.15; pactl set-sink-volume speakers 30%; sleep 0.15";
    constexpr auto still = "3";
    constexpr auto mutedInTheStop = "0.1; pactl set-sink-mute speakers 1; sleep 2.9";
    for (const auto& [begins, setting, beforeTheStop, inTheStop, name] :
         {std::tuple{false, std::vector<std::string>{"set-sink-volume", "speakers", "30%"}, soon, still,
                     "ends, at 30 %"},
          {true, {"set-sink-volume", "speakers", "30%"}, soon, still, "begins, at 30 %"},
          {false, {"set-sink-volume", "speakers", "80%"}, turnedDown, still, "ends, turned down from 80 to 30 %"},
          {false, {"set-sink-mute", "speakers", "1"}, soon, still, "ends, muted"},
          {true, {"set-sink-mute", "speakers", "1"}, soon, still, "begins, muted"},
          {false, {"set-sink-volume", "speakers", "30%"}, soon, mutedInTheStop, "ends, muted in the stop"}}) {
        SCOPED_TRACE(name);
        PrivateSoundServer pulse;
        addOutputs(pulse, 6);
        pulse.control(setting);
        const TemporaryFolder folder;
        const auto clock = systemClock();
        ApplicationAudio audio(SoundServer::connect(), std::nullopt, clock->now());
        Taker taker{audio};
        constexpr double clip = 2.5;
        const auto sound = writeSound(folder / "clip.wav", tone(500, clip));
        // It ends or begins halfway through the stop, which begins 0.3 s after this and lasts 3 s.
        const ChildProcess player({"/bin/sh", "-c",
                                   fmt::format("sleep {}; exec paplay --device=speakers --client-name=Player {}",
                                               begins ? 1.8 : 0, sound.native())});
        if (!begins)
            ASSERT_TRUE(waitUntil([&] {
                taker.take();
                return taker.recorded.peak() > 0.001f;
            }));
        const auto before = clock->now();
        const auto stop = stopThisProcessAndSeeWith(
            fmt::format("sleep {}; kill -STOP {{0}}; sleep {}; kill -CONT {{0}}", beforeTheStop, inTheStop));
        ASSERT_EQ(player.exitStatus().has_value(), !begins) << "it ended in the stop, or plays on after it";
        ASSERT_LT(clock->now() - before, 5s);
        taker.takeAll(player);
        if (setting[0] == "set-sink-volume" && std::string_view(inTheStop) == still) {
            EXPECT_NEAR(taker.recorded.secondsOf(500), clip, 0.05);
            const auto played = taker.recorded.spanOf(500);
            ASSERT_TRUE(played);
            for (const double level : levelsOf(taker.recorded, played->first + 0.05, played->second - 0.05))
                EXPECT_NEAR(level, 0, 1);
            EXPECT_EQ(audio.lostFrames(), 0);
        } else {
            const auto heard = taker.recorded.secondsOf(500);
            EXPECT_LT(heard, clip - 0.5);
            EXPECT_GT(audio.lostFrames(), rate / 2);
            EXPECT_GE(audio.lostFrames(), static_cast<std::int64_t>((clip - heard) * rate) - beatSlack);
            // From the sound thread's last look at the clock before the stop until the playback's stream was under
            // way after it, or its end was told, which a busy machine brings late: by the look that counted it.
            const auto untilCounted = std::max(taker.lossCountedAt - stop.wentOnAt, Duration());
            EXPECT_LE(audio.lostFrames(), framesIn(stop.length + untilCounted, rate) + beatSlack);
        }
    }
}

// The recording ends as soon as the program goes on after a short stop in which the output was muted, as a stop of the
// recording asked for in it does: the track is taken up to that moment as a recorder takes it, all that is there at
// each look, and no further. The clip ended in the stop, after which the monitor, muted, could not stand in for what
// it may have played on past what its stream kept: that counts as lost once the end has been settled, though the news
// that the count waits for, the sound thread's next look at the clock on time, may come only after the track has been
// taken. A busy machine may hear the clip so late that it ends before the stop: that round is played again, up to
// five times.
TEST(ApplicationAudio, AMuteInAStopRightBeforeTheRecordingEndsIsCountedLost) {
    constexpr int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        PrivateSoundServer pulse;
        addOutputs(pulse, 3);
        pulse.control({"set-sink-volume", "speakers", "30%"});
        const TemporaryFolder folder;
        const auto clock = systemClock();
        const auto origin = clock->now();
        ApplicationAudio audio(SoundServer::connect(), std::nullopt, origin);
        Taker taker{audio};
        const auto sound = writeSound(folder / "clip.wav", tone(500, 0.7));
        const ChildProcess player(
            {"/bin/sh", "-c", "exec paplay --device=speakers --client-name=Player " + sound.native()});
        ASSERT_TRUE(waitUntil([&] {
            taker.take();
            return taker.recorded.peak() > 0.001f;
        }));
        const auto playing = folder / "playing";
        const auto stop = stopThisProcessAndSeeWith(endingInAMutedStop(playing));
        const bool endedInTheStop = std::filesystem::exists(playing) && player.exitStatus().has_value();
        if (!endedInTheStop && round + 1 < rounds)
            continue;
        ASSERT_TRUE(endedInTheStop) << "it played as the stop began, and ended in it";
        const auto endsAt = framesIn(stop.wentOnAt - origin, rate);
        ASSERT_TRUE(waitUntil([&] {
            taker.takeUpTo(endsAt);
            return taker.recorded.frames() >= endsAt;
        }));
        audio.settle(clock->now());
        EXPECT_GT(audio.lostFrames(), 0);
        EXPECT_LE(audio.lostFrames(), framesIn(stop.length, rate) + beatSlack);
        return;
    }
}

// The output's volume is turned down or up a moment before a stop of the program in which a clip ends, while the
// reader takes all there is up to the stop: the monitor, which stands in for the end of the clip, heard the new volume
// from then on, and is brought back by it. The clip keeps its level and its length to its end, and nothing is lost.
TEST(ApplicationAudio, AVolumeMovedAMomentBeforeAStopBringsBackWhatTheMonitorHeardInTheStop) {
    for (const auto& [application, before, atStop] : {std::tuple{std::optional<SoundApplication>(), "80%", "30%"},
                                                      {std::optional<SoundApplication>(), "30%", "80%"},
                                                      {std::optional(playerApplication), "80%", "30%"}}) {
        SCOPED_TRACE(
            fmt::format("{}, from {} to {}", application ? "one program" : "the whole system", before, atStop));
        PrivateSoundServer pulse;
        addOutputs(pulse, 3);
        pulse.control({"set-sink-volume", "speakers", before});
        const TemporaryFolder folder;
        constexpr double clip = 2;
        const auto sound = writeSound(folder / "clip.wav", tone(700, clip));
        ApplicationAudio audio(SoundServer::connect(), application, systemClock()->now());
        Taker taker{audio};
        const ChildProcess player(
            {"/bin/sh", "-c", "exec paplay --device=speakers --client-name=Player " + sound.native()});
        ASSERT_TRUE(waitUntil([&] {
            taker.take();
            return taker.recorded.peak() > 0.001f;
        }));
        // The clip ends about halfway through the stop.
        const ChildProcess stop(
            {"/bin/sh", "-c",
             fmt::format(
                 "sleep 0.3; pactl set-sink-volume speakers {0}; sleep 0.6; kill -STOP {1}; sleep 2; kill -CONT {1}",
                 atStop, getpid())});
        ASSERT_TRUE(waitUntil([&] {
            taker.take();
            return stop.exitStatus().has_value();
        }));
        ASSERT_TRUE(player.exitStatus().has_value()) << "it ended in the stop";
        taker.takeAll(player);
        // The clip from its first frame to its last, and its tone in each 10 ms of it. Counted in steps of 10 ms laid
        // from the track's start, a whole clip that begins about halfway into one is now and then a step short or long:
        // the part steps at its two ends hold half of its tone each, and the faint noise of a quiet output's monitor,
        // brought back, tips the judgement of each.
        const auto heard = taker.recorded.trimmed();
        EXPECT_NEAR(heard.seconds(), clip, 0.01);
        EXPECT_EQ(std::lround(heard.secondsOf(700) * 100), heard.frames() / (rate / 100));
        const auto played = taker.recorded.spanOf(700);
        ASSERT_TRUE(played);
        for (const double level : levelsOf(taker.recorded, played->first + 0.05, played->second - 0.05))
            EXPECT_NEAR(level, 0, 1);
        EXPECT_EQ(audio.lostFrames(), 0);
    }
}

// Listening keeps no output awake: those on which nothing plays sleep, as the server lets them, and what plays on one
// when it wakes is heard from its first frame.
TEST(ApplicationAudio, AnIdleOutputSleepsWhileItIsListenedToAndIsHeardFromItsFirstFrameWhenItWakes) {
    PrivateSoundServer pulse;
    addOutputs(pulse, 6);
    pulse.control({"load-module", "module-suspend-on-idle", "timeout=1"});
    const auto clock = systemClock();
    ApplicationAudio audio(SoundServer::connect(), std::nullopt, clock->now());
    Taker taker{audio};
    // All but the room, which the microphone hears.
    const auto asleep = [&] {
        std::istringstream sinks(pulse.control({"list", "short", "sinks"}));
        int sleeping = 0;
        for (std::string line; std::getline(sinks, line);)
            sleeping += line.ends_with("SUSPENDED") ? 1 : 0;
        return sleeping == 5;
    };
    ASSERT_TRUE(waitUntil([&] {
        taker.take();
        return asleep();
    })) << pulse.control({"list", "short", "sinks"});
    const auto player = pulse.playAsApplication(tone(500, 2), "Player");
    taker.takeAll(*player);
    EXPECT_NEAR(taker.recorded.secondsOf(500), 2, 0.03);
    EXPECT_EQ(audio.lostFrames(), 0);
}

// The whole system is every program's sound but this one's, which its outputs' monitors would hear too: an output
// that this program begins to play on is heard one playback at a time from then on, and none of this program's sound
// comes into the track.
TEST(ApplicationAudio, ThisProgramsOwnSoundStaysOutOfTheWholeSystem) {
    PrivateSoundServer pulse;
    const auto clock = systemClock();
    const auto server = SoundServer::connect();
    ApplicationAudio audio(server, std::nullopt, clock->now());
    Taker taker{audio};
    const auto player = pulse.playAsApplication(tone(500, 4), "Player");
    ASSERT_TRUE(waitUntil([&] {
        taker.take();
        return taker.recorded.secondsOf(500) > 1;
    }));
    PlaybackStream own(server, ApplicationAudio::format, [] {});
    own.write(tone(1500, 1, ApplicationAudio::format).samples);
    own.finish();
    // A busy machine may hold ours up past the other program's end: the track is taken until both have played.
    ASSERT_TRUE(waitUntil([&] {
        taker.take();
        return own.hasPlayedOut();
    }));
    taker.takeAll(*player);
    EXPECT_EQ(taker.recorded.secondsOf(1500), 0);
    EXPECT_GT(taker.recorded.secondsOf(500), 3.5);
    EXPECT_LT(audio.lostFrames(), rate / 2);
}

// A program's playback is recorded from its first moment, also when the reader comes round to it late, as on a busy
// machine, and also where that is its first look: what it plays before a stream of ours is open on it is never heard.
// Nor is any of it counted lost.
TEST(ApplicationAudio, APlaybackIsRecordedFromItsStartThoughTheReaderLooksLate) {
    for (const bool looksFirst : {true, false}) {
        SCOPED_TRACE(looksFirst ? "looked before it began" : "first looks once it has played");
        PrivateSoundServer pulse;
        pulse.listen();
        const auto clock = systemClock();
        ApplicationAudio audio(SoundServer::connect(), std::nullopt, clock->now());
        if (looksFirst)
            audio.poll(clock->now());
        const auto player = pulse.playAsApplication(tone(500, 3) + silence(0.5), "Player");
        // The reader looks again only once half of the tone has played, held up as by a busy machine.
        ASSERT_TRUE(waitUntil([&] { return pulse.heard().secondsOf(500) > 1.5; }));

        Taker taker{audio};
        taker.takeAll(*player);
        EXPECT_NEAR(taker.recorded.secondsOf(500), 3, 0.05);
        EXPECT_EQ(audio.lostFrames(), 0);
    }
}
// A loopback plays what it records on another output, as a user hears one output on two devices: from an output's
// monitor it plays that output's sound again, a relay that the whole system hears once, whether it was there before
// the recording began or came during it; from a microphone it plays a sound of its own, which is a program's.
TEST(ApplicationAudio, ALoopbackFromAnOutputsMonitorIsARelayHeardOnce) {
    for (const bool during : {false, true}) {
        SCOPED_TRACE(during ? "loaded while recording" : "loaded before");
        PrivateSoundServer pulse;
        pulse.control({"load-module", "module-null-sink", "sink_name=second", "rate=48000", "norewinds=1"});
        const auto loopback = [&] {
            pulse.control(
                {"load-module", "module-loopback", "source=speakers.monitor", "sink=second", "latency_msec=1500"});
        };
        if (!during)
            loopback();
        const auto server = SoundServer::connect();
        const auto clock = systemClock();
        ApplicationAudio audio(server, std::nullopt, clock->now());
        Taker taker{audio};
        taker.take();
        if (during) {
            loopback();
            ASSERT_TRUE(waitUntil([&] {
                taker.take();
                return pulse.control({"list", "short", "sink-inputs"}).contains("module-loopback");
            }));
        }
        const auto player = pulse.playAsApplication(tone(500, 1) + silence(2.5), "Player");
        taker.takeAll(*player);
        EXPECT_NEAR(taker.recorded.secondsOf(500), 1, 0.05);
        EXPECT_TRUE(std::ranges::none_of(playbacks(*server), [](const Playback& playback) {
            return playback.application.name.starts_with("Loopback");
        }));
    }
}

TEST(ApplicationAudio, ALoopbackFromAMicrophoneIsAPlayback) {
    PrivateSoundServer pulse;
    pulse.control({"load-module", "module-loopback", "source=mic", "sink=speakers"});
    const auto server = SoundServer::connect();
    EXPECT_TRUE(waitUntil([&] {
        return std::ranges::any_of(playbacks(*server), [](const Playback& playback) {
            return playback.application.name.starts_with("Loopback");
        });
    }));
}

} // namespace
} // namespace orvane::test
