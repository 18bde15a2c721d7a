#include "base/Worker.h"
#include "platform/files/FileDescriptor.h"
#include "platform/sound/PlaybackStream.h"
#include "platform/sound/SoundDevices.h"
#include "support/base/Testing.h"
#include "support/platform/PrivateSoundServer.h"
#include "support/platform/ProcessHoldUp.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <future>
#include <thread>

namespace orvane::test {
namespace {

TEST(SoundServer, IsSharedUntilItBreaksAndThenConnectsAfresh) {
    EXPECT_ERROR(SoundError::unavailable, SoundServer::connect());

    PrivateSoundServer pulse;
    const auto server = SoundServer::connect();
    EXPECT_EQ(SoundServer::connect(), server);
    EXPECT_ERROR(SoundError::refused, PlaybackStream(server, {1'000'000, 2}, [] {}));

    std::atomic<int> changes = 0;
    PlaybackStream stream(server, {48000, 2}, [&] { ++changes; });
    const int before = changes;
    pulse.stop();
    ASSERT_TRUE(waitUntil([&] { return !server->isConnected(); }));
    EXPECT_GT(changes, before);
    EXPECT_ERROR(SoundError::unavailable, stream.hasRoom());
    EXPECT_ERROR(SoundError::unavailable, stream.discard());

    pulse.start();
    EXPECT_TRUE(SoundServer::connect()->isConnected());
}

// libpulse reads its cookie on the thread that it calls back on, with the lock held that a new connection waits for:
// a cookie that never comes, as on a home that does not answer, keeps that thread, as libpulse's own faults can.
TEST(SoundServer, AConnectionWhoseThreadIsKeptIsGivenUp) {
    PrivateSoundServer pulse;
    const TemporaryFolder folder("cookie-");
    const auto cookie = folder / "cookie";
    ASSERT_EQ(mkfifo(cookie.c_str(), 0600), 0);
    const ScopeExit forget([] { unsetenv("PULSE_COOKIE"); });
    setenv("PULSE_COOKIE", cookie.c_str(), 1);

    auto connecting = std::async(std::launch::async, [] { return outcomeOf([] { return SoundServer::connect(); }); });
    const bool returned = waitUntil([&] { return connecting.wait_for(0s) == std::future_status::ready; });
    // The cookie lets the kept thread go on, whether or not the caller waits for it still.
    FileDescriptor::open(cookie, O_WRONLY | O_NONBLOCK).write(std::string(256, 'c'));
    ASSERT_TRUE(returned) << "the caller waited as long as the thread was kept";
    EXPECT_ERROR(SoundError::unavailable, unwrap(connecting.get()));

    unsetenv("PULSE_COOKIE");
    EXPECT_TRUE(SoundServer::connect()->isConnected());
    EXPECT_TRUE(waitUntil([] { return threadsLeftWaiting() == 0; }));
}

// After a stop the thread that libpulse calls back on may first work through what waited on the connection, and tell
// of a playback that began in the stop before it has looked at the clock again: what it tells then is as late as the
// stop so far. Holding the lock keeps the thread from its clock, as that backlog does.
TEST(SoundServer, NewsToldAfterAHoldUpBeforeTheThreadHasLookedAtTheClockIsLate) {
    PrivateSoundServer pulse;
    const auto server = SoundServer::connect();
    const SoundServer::Lock lock(*server);
    const auto heldUp = stopThisProcessFor(3s);
    const auto late = server->newsLateBy(lock);
    ASSERT_TRUE(late.has_value());
    EXPECT_GE(*late, heldUp);
}

// A hold-up of the thread is judged from what that thread saw of it, whether the news to be judged came before its
// first look at the clock after the hold-up or after it, and however long after that it is judged.
TEST(SoundServer, AHoldUpOfItsThreadIsFoundBetweenAnyTwoMomentsAroundIt) {
    PrivateSoundServer pulse;
    const auto server = SoundServer::connect();
    const auto clock = systemClock();
    const auto before = clock->now();
    std::optional<Duration> heldUp;
    Instant told{};
    {
        // Before the thread looks at the clock again.
        const SoundServer::Lock lock(*server);
        heldUp = stopThisProcessFor(3s);
        told = clock->now();
        const auto holdUp = server->holdUpBetween(lock, before, told);
        ASSERT_TRUE(holdUp.has_value());
        EXPECT_GE(holdUp->until - holdUp->since, *heldUp - 100ms);
    }
    // Once the news would no longer be late.
    ASSERT_TRUE(waitUntil([&] { return !server->newsLateBy(SoundServer::Lock(*server)); }));
    const SoundServer::Lock lock(*server);
    const auto holdUp = server->holdUpBetween(lock, before, told);
    ASSERT_TRUE(holdUp.has_value());
    EXPECT_GE(holdUp->until - holdUp->since, *heldUp - 100ms);
    EXPECT_FALSE(server->holdUpBetween(lock, told + 1s, clock->now()).has_value()) << "the thread has run since";
    EXPECT_FALSE(server->holdUpBetween(lock, before - 10s, before - 200ms).has_value());
}

// Of a time before the hold-ups that it keeps the thread can no longer tell whether it was held up in it, and so it
// counts as held up. Holding the lock keeps the thread from its clock, as a stop does.
TEST(SoundServer, ATimeBeforeTheHoldUpsItKeepsCountsAsHeldUp) {
    PrivateSoundServer pulse;
    const auto server = SoundServer::connect();
    const auto clock = systemClock();
    const auto before = clock->now();
    std::this_thread::sleep_for(300ms);
    const auto between = clock->now();
    for (int held = 0; held < 17; ++held) {
        const auto since = clock->now();
        {
            const SoundServer::Lock lock(*server);
            std::this_thread::sleep_for(1200ms);
        }
        ASSERT_TRUE(waitUntil([&] {
            const SoundServer::Lock lock(*server);
            return server->holdUpBetween(lock, since, clock->now()).has_value() && !server->newsLateBy(lock);
        }));
    }
    const SoundServer::Lock lock(*server);
    const auto holdUp = server->holdUpBetween(lock, before, between);
    ASSERT_TRUE(holdUp.has_value());
    EXPECT_EQ(holdUp->since, before);
}

// A question that the server has not answered when this whole process is stopped, for longer than the server is given
// to answer, may be answered only as the process goes on, behind all that waited on the connection meanwhile: the
// time in which the process could not run was none of the server's silence. Held, the server answers just after it;
// held while the process runs, it is not waited for past its time.
TEST(SoundServer, GivesTheServerItsFullTimeToAnswerAfterAStopOfThisProcess) {
    PrivateSoundServer pulse;
    const auto server = SoundServer::connect();
    std::atomic<bool> asking = true;
    auto answers = std::async(std::launch::async, [&] {
        return outcomeOf([&] {
            while (asking)
                playbacks(*server);
        });
    });
    const auto heldUp = stopThisProcessWith(fmt::format(
        "kill -STOP {0}; sleep 0.5; kill -STOP {{0}}; sleep 11; kill -CONT {{0}}; sleep 0.5; kill -CONT {0}",
        pulse.processID()));
    ASSERT_GE(heldUp, 10s) << "as long as the server is given to answer";
    asking = false;
    EXPECT_NO_THROW(unwrap(answers.get())) << "the question asked before the stop went unanswered";
    ASSERT_TRUE(server->isConnected());

    // Silent while this process runs, it is given up on all the same.
    const auto held = pulse.hold();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_ERROR(SoundError::unavailable, playbacks(*server));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 10s);
}

TEST(PlaybackStream, CountsWhatWasHeardAndNeverPlaysWhatWasDiscarded) {
    PrivateSoundServer pulse;
    pulse.listen();
    const AudioFormat format{44100, 2};
    PlaybackStream stream(SoundServer::connect(), format, [] {});
    stream.write((tone(500, 8, format) + tone(1500, 1, format)).samples);
    stream.finish();
    ASSERT_TRUE(waitUntil([&] { return stream.framesHeard() > format.sampleRate / 2; }));
    const double heardBefore = static_cast<double>(stream.framesHeard()) / format.sampleRate;

    stream.discard();
    EXPECT_EQ(stream.framesHeard(), 0);
    EXPECT_FALSE(stream.hasPlayedOut());
    stream.write(tone(3000, 0.05, format).samples);
    stream.finish();
    ASSERT_TRUE(waitUntil([&] { return stream.hasPlayedOut(); }));

    const auto heard = pulse.heard();
    EXPECT_NEAR(heard.secondsOf(500), heardBefore, 0.3);
    EXPECT_EQ(heard.secondsOf(1500), 0);
    EXPECT_NEAR(heard.secondsOf(3000), 0.05, 0.025);
}

TEST(PrivateSoundServer, KeepsTheRoomApartFromTheSpeakers) {
    PrivateSoundServer pulse;
    pulse.listen();
    const auto voice = pulse.playIntoMicrophone(tone(500, 0.3));
    EXPECT_EQ(pulse.playAsApplication(tone(1500, 0.3), "Meeting")->wait(), 0);
    EXPECT_EQ(voice->wait(), 0);
    const auto heard = pulse.heard();
    EXPECT_EQ(heard.secondsOf(500), 0);
    EXPECT_NEAR(heard.secondsOf(1500), 0.3, 0.05);
}

} // namespace
} // namespace orvane::test
