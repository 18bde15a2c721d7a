#include "local/capture/CaptureRecorder.h"

#include "core/live/RealtimeError.h"
#include "local/capture/CaptureRecovery.h"
#include "support/local/RecorderFixture.h"
#include "support/local/ScriptedMicrophone.h"
#include "support/platform/FailingDisk.h"
#include "support/platform/SmallDisk.h"

#include <csignal>

namespace orvane {
namespace {

using namespace test;
using enum CaptureStatus;
using Reason = CaptureInterruption;
using Kind = CaptureSaveKind;
using testing::ElementsAre;
using testing::IsEmpty;

class CaptureRecorderTest : public RecorderFixture {
protected:
    CaptureRecorderTest() { makeRecorder(); }

    void makeRecorder() {
        microphone = std::make_shared<ScriptedMicrophone>();
        recorder.reset();
        recorder = std::make_unique<CaptureRecorder>(microphone, microphone, captures, newOptions());
    }

    // Stops, and expects a recording that holds `seconds` of the tone.
    void expectSaved(Kind kind, double seconds) {
        const auto result = stop();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->captureKind, kind);
        EXPECT_EQ(now().status, kind == Kind::complete ? saved : savedPartial);
        EXPECT_NEAR(result->metadata->duration(), seconds, 0.01);
        EXPECT_NEAR(savedSound(id).secondsOf(440), seconds, 0.05);
        EXPECT_FALSE(microphone->isOpen());
        EXPECT_TRUE(isCleanedUp());
    }

    std::shared_ptr<ScriptedMicrophone> microphone;
};

TEST_F(CaptureRecorderTest, ThreeSecondsAPauseAndThreeMoreMakeSix) {
    std::vector<std::int64_t> chunkStarts;
    captures->setLiveAudioHandler([&](const auto& chunk) { chunkStarts.push_back(chunk.start); });
    const auto began = Date::now();
    start();
    const auto started = Date::now();
    microphone->play(tone(440, 3));
    ASSERT_TRUE(waitUntil([&] { return now().level > 0.4; }));
    await(recorder->pause());
    EXPECT_EQ(now().status, paused);
    EXPECT_EQ(now().duration(), 3);
    EXPECT_FALSE(microphone->isOpen());
    await(recorder->resume());
    microphone->play(tone(440, 3));

    expectSaved(Kind::complete, 6);
    EXPECT_THAT(library->items().at(0).title, testing::StartsWith("录音 "));
    // Dated when it began, not when it was saved.
    EXPECT_THAT(library->items().at(0).createdAt, testing::AllOf(testing::Ge(began), testing::Le(started)));
    EXPECT_EQ(evidence().value().encoding.validFrames, 288'000);
    EXPECT_THAT(tee->events, ElementsAre("configure", "pause", "resume", "finish"));
    EXPECT_EQ(tee->frames, 288'000);
    EXPECT_FALSE(tee->gap);
    EXPECT_THAT(chunkStarts, ElementsAre(0, 96'000, 144'000, 240'000));
}

TEST_F(CaptureRecorderTest, EvidenceIsWrittenOnceAndCountsOnlyWhileItMatches) {
    start();
    microphone->play(tone(440, 0.2));
    stop();
    auto stored = evidence().value();
    captures->recordCaptureAssetEvidence(stored);
    stored.encoding.operatingSystem = "another";
    EXPECT_ERROR(RealtimeError::conflict, captures->recordCaptureAssetEvidence(stored));
    library->softDelete(id);
    EXPECT_FALSE(evidence());
}

TEST_F(CaptureRecorderTest, ARefusedStartSaysWhyAndLeavesNothing) {
    using enum MicrophonePermission;
    const std::pair<Reason, std::function<void()>> refusals[] = {
        {Reason::lowDisk, [&] { --freeBytes; }},
        {Reason::denied, [&] { microphone->permission = denied; }},
        {Reason::restricted, [&] { microphone->permission = restricted; }},
        {Reason::denied, [&] { microphone->permission = undetermined, microphone->grantsRequest = false; }},
        {Reason::noDevice, [&] { microphone->failure = CaptureInputError::noDevice; }},
        {Reason::formatChanged, [&] { microphone->failure = CaptureInputError::unsupportedFormat; }},
        {Reason::storage, [&] { std::filesystem::remove(library->root() / "CaptureLocks"); }},
    };
    for (const auto& [reason, arrange] : refusals) {
        freeBytes = CaptureSpace::startMinimum;
        makeRecorder();
        arrange();
        start();
        EXPECT_EQ(now(), (CaptureSnapshot{.status = error, .generation = now().generation, .interruption = reason}))
            << rawValue(reason);
        EXPECT_FALSE(microphone->isOpen());
        EXPECT_FALSE(stop());
        EXPECT_TRUE(tee->gap);
        EXPECT_THAT(archiveFiles(), IsEmpty());
    }
}

TEST_F(CaptureRecorderTest, AStopGetsInBeforeAStartAndWhileItWaits) {
    stop();
    start();
    EXPECT_EQ(now().status, idle);
    for (const auto permission : {MicrophonePermission::undetermined, MicrophonePermission::authorized}) {
        makeRecorder();
        microphone->permission = permission;
        microphone->hangs = true;
        const auto starting = spawn(caller, recorder->start(intent, id));
        ASSERT_TRUE(waitUntil([&] { return microphone->isWaiting(); }));
        EXPECT_EQ(now().status, requesting);
        EXPECT_FALSE(stop());
        await(starting);
        EXPECT_EQ(now().interruption, Reason::cancelled);
        EXPECT_FALSE(now().sessionID);
    }
}

TEST_F(CaptureRecorderTest, AStopDuringAResumeLosesNothing) {
    start();
    microphone->play(tone(440, 0.5));
    await(recorder->pause());
    microphone->hangs = true;
    const auto resuming = spawn(caller, recorder->resume());
    ASSERT_TRUE(waitUntil([&] { return microphone->isWaiting(); }));
    expectSaved(Kind::complete, 0.5);
    await(resuming);
}

TEST_F(CaptureRecorderTest, AFailedResumeCanStillBeSaved) {
    start();
    microphone->play(tone(440, 0.5));
    await(recorder->pause());
    microphone->failure = CaptureInputError::noDevice;
    await(recorder->resume());
    EXPECT_EQ(now().status, error);
    expectSaved(Kind::partial, 0.5);
}

TEST_F(CaptureRecorderTest, AnEmptyCaptureIsThrownAway) {
    start();
    EXPECT_FALSE(stop());
    EXPECT_EQ(now().status, idle);
    EXPECT_THAT(archiveFiles(), IsEmpty());
}

TEST_F(CaptureRecorderTest, LosingTheOnlyChunkEndsInAnErrorThatAllowsANewStart) {
    start();
    faults().arm(CaptureFault::afterChunkWrite, [&] {
        library->paths().remove({LibraryFolder::CaptureStaging, CaptureManifest::chunkID(id, 0), "caf"});
    });
    microphone->play(tone(440, 0.2));
    await(recorder->pause());
    EXPECT_FALSE(stop());
    EXPECT_EQ(now().interruption, Reason::storage);
    EXPECT_FALSE(now().sessionID);
}

TEST_F(CaptureRecorderTest, AnotherMicrophoneCarriesOnInTheFirstFormat) {
    start();
    microphone->play(tone(440, 0.5));
    microphone->queue().loseInput();
    ASSERT_TRUE(waitUntil([&] { return now().microphoneRoute.isUnavailable(); }));
    EXPECT_EQ(now().level, 0);
    microphone->plugIn({44'100, 2}, "耳机");
    microphone->play(tone(440, 0.5, {44'100, 2}));
    ASSERT_TRUE(waitUntil([&] { return now().microphoneRoute == MicrophoneRoute::switched("耳机"); }));
    await(recorder->pause());
    microphone->format = {16'000, 1};
    await(recorder->resume());
    microphone->play(tone(440, 0.5, {16'000, 1}));

    expectSaved(Kind::partial, 1.5);
    // The file is whole in its length, so a live stream of the same frames can seek in it.
    EXPECT_TRUE(evidence());
    EXPECT_THAT(tee->events, ElementsAre("configure", "sourceGap", "pause", "resume", "finish"));
}

// The live text is told of each loss, not only of the first, so that it can say for a while after each one that the
// source had a gap. Losses that come between two looks of the recorder are told once, as one: so each round waits
// until its own was told.
TEST_F(CaptureRecorderTest, TellsTheLiveTextOfEachLoss) {
    start();
    for (int round = 1; round <= 2; ++round) {
        microphone->play(tone(440, 0.2));
        microphone->queue().markLoss();
        ASSERT_TRUE(waitUntil([&] { return now().duration() >= 0.2 * round && tee->sourceGaps == round; }))
            << "told of " << tee->sourceGaps << " losses of " << round;
    }
    expectSaved(Kind::partial, 0.4);
    EXPECT_THAT(tee->events, ElementsAre("configure", "sourceGap", "sourceGap", "finish"));
}

// Flushes that trail behind the audio in the chunk files cost a death nothing, for a minute of audio. Once the writing
// waits for them and more audio waits in memory than a death may lose, the recording says so, though the recorder had
// kept up until then, and keeps what was heard meanwhile.
TEST_F(CaptureRecorderTest, SaysWhileTheDiskLagsAndKeepsWhatWasHeardMeanwhile) {
    const Future<> held, released;
    faults().arm(CaptureFault::afterChunkFinish, [=] {
        held.resolve();
        released.get();
    });
    const ScopeExit release([=] { released.resolve(); });
    start();
    // Heard a second at a time, as a microphone hears, each once the recorder has taken the one before. The first
    // chunk's seal holds the flushes behind it.
    for (int second = 1; second <= 60; ++second) {
        microphone->play(tone(440, 1));
        ASSERT_TRUE(waitUntil([&] { return now().duration() >= second && (second < 2 || held.isSettled()); }));
        ASSERT_FALSE(now().archiveBehind);
    }
    microphone->play(tone(440, 8));
    ASSERT_TRUE(waitUntil([&] { return now().archiveBehind; }));
    EXPECT_EQ(now().status, recording);
    released.resolve();
    ASSERT_TRUE(waitUntil([&] { return !now().archiveBehind; }));
    expectSaved(Kind::complete, 68);
}

TEST_F(CaptureRecorderTest, AStalledDiskDoesNotHoldUpSnapshotsAndAnOverflowKeepsWhatWasQueued) {
    const Future<> stalled, released;
    faults().arm(CaptureFault::afterChunkWrite, [=] {
        stalled.resolve();
        released.get();
    });
    start();
    const auto block = tone(440, 0.025);
    microphone->play(block);
    stalled.get();
    while (microphone->queue().offerInput(microphone->input(), {}, block.samples))
        EXPECT_EQ(now().status, recording);
    EXPECT_TRUE(now().archiveBehind);
    // What the microphone hears is lost from the overflow on, though the run goes on until the disk has what waits.
    EXPECT_TRUE(now().droppingAudio);
    EXPECT_EQ(now().status, recording);
    released.resolve();

    ASSERT_TRUE(reaches(interrupted));
    EXPECT_EQ(now().interruption, Reason::queueOverflow);
    expectSaved(Kind::partial, static_cast<double>(microphone->queue().capacity() + 1) * 0.025);
    EXPECT_EQ(tee->gap, RealtimeGapReason::overflow);
}

TEST_F(CaptureRecorderTest, WarnsOfLowSpaceAndStopsAtTheReserve) {
    start();
    microphone->play(tone(440, 0.5));
    freeBytes = 1'200'000'000;
    ASSERT_TRUE(waitUntil([&] { return now().remainingMinutes == 17; }));
    await(recorder->pause());
    freeBytes = CaptureSpace::reserve;
    ASSERT_TRUE(waitUntil([&] { return now().remainingMinutes == 0; }));
    EXPECT_EQ(now().status, paused);
    await(recorder->resume());
    ASSERT_TRUE(reaches(interrupted));
    EXPECT_EQ(now().interruption, Reason::lowDisk);
    expectSaved(Kind::partial, 0.5);
}

TEST_F(CaptureRecorderTest, CountsQuietSecondsFromAReset) {
    start();
    recorder->resetQuiet();
    await(recorder->pause());
    await(recorder->resume());
    microphone->play(silence(1));
    EXPECT_TRUE(waitUntil([&] { return now().quietSeconds > 0.99; }));
    recorder->resetQuiet();
    EXPECT_TRUE(waitUntil([&] { return now().quietSeconds == 0; }));
}

TEST_F(CaptureRecorderTest, AFailedWriteInterruptsAndAFailedSaveCanBeTriedAgain) {
    start();
    // The whole tone waits in the queue when the write fails.
    std::atomic<bool> played = false;
    faults().arm(CaptureFault::afterChunkMove, [&] {
        EXPECT_TRUE(waitUntil([&] { return played.load(); }));
        throw SimulatedFault("CaptureFault.afterChunkMove");
    });
    played = microphone->play(tone(440, 2.5));
    ASSERT_TRUE(played);
    ASSERT_TRUE(reaches(interrupted));
    EXPECT_EQ(now().interruption, Reason::storage);
    faults().disarm(CaptureFault::afterChunkMove);

    for (const auto fault : {CaptureFault::afterEncoding, CaptureFault::afterLibraryCommit}) {
        faults().stopAt(fault);
        EXPECT_FALSE(stop());
        EXPECT_EQ(now().interruption, Reason::codec);
        faults().disarm(fault);
    }
    // The block whose write failed, and what waited behind it, are written when the capture stops.
    expectSaved(Kind::partial, 2.5);
    EXPECT_EQ(tee->gap, RealtimeGapReason::recovery);
    EXPECT_EQ(library->items().size(), 1u);
}

TEST_F(CaptureRecorderTest, ADiskThatFillsIsNamedAndWhatWaitedIsSavedOnceThereIsRoom) {
    recorder.reset();
    captures.reset();
    library.close();
    const SmallDisk disk(library.root(), "32m");
    reopen();
    std::atomic<bool> held = false;
    std::atomic<bool> released = false;
    captures->setLiveAudioHandler([&](const auto&) {
        held = true;
        ASSERT_TRUE(waitUntil([&] { return released.load(); }));
    });
    makeRecorder();
    start();
    microphone->play(tone(440, 2.5));
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    disk.fill();
    ASSERT_TRUE(microphone->play(tone(440, 1.5)));
    released = true;
    ASSERT_TRUE(reaches(interrupted));
    EXPECT_EQ(now().interruption, Reason::lowDisk);

    EXPECT_FALSE(stop());
    EXPECT_EQ(now().status, error);
    EXPECT_EQ(now().interruption, Reason::lowDisk);
    disk.free();
    expectSaved(Kind::partial, 4);
    EXPECT_EQ(tee->gap, RealtimeGapReason::recovery);
}

// A home that goes read-only under a recording: a pause or a stop names it, keeps what was heard, and the stop saves
// it once the home can be written again.
TEST_F(CaptureRecorderTest, AHomeGoneReadOnlyIsNamedAndWhatWasHeardIsSavedOnceItCanBeWritten) {
    for (const bool pauseFirst : {true, false}) {
        recorder.reset();
        captures.reset();
        library.close();
        const SmallDisk disk(library.root(), "64m");
        reopen();
        makeRecorder();
        start();
        // Less than a chunk, so that nothing is closed before the pause.
        microphone->play(tone(440, 1.5));
        ASSERT_TRUE(waitUntil([&] { return now().duration() >= 1.5; }));
        if (pauseFirst) {
            // A system that turns a home read-only also refuses the files that are open on it, which a read-only
            // cover cannot show: the pause meets that as it closes the open chunk.
            faults().arm(CaptureFault::afterChunkClose,
                         [] { throw std::system_error(EROFS, std::generic_category(), "write"); });
            await(recorder->pause());
            faults().disarm(CaptureFault::afterChunkClose);
            EXPECT_EQ(now().status, error);
            EXPECT_EQ(now().interruption, Reason::readOnlyLibrary);
        }
        disk.coverReadOnly(true);
        EXPECT_FALSE(stop());
        EXPECT_EQ(now().status, error);
        EXPECT_EQ(now().interruption, Reason::readOnlyLibrary) << pauseFirst;
        disk.coverReadOnly(false);
        expectSaved(pauseFirst ? Kind::partial : Kind::complete, 1.5);
        EXPECT_EQ(library->items().size(), 1u);
    }
}

// A library on a mount whose server goes during a recording, as a network mount that drops: the write and the stop
// name it, and once the folder is mounted again a stop saves what reached it.
TEST_F(CaptureRecorderTest, ALibraryCutOffIsNamedAndWhatReachedItIsSavedOnceItIsBack) {
    FailingDisk disk(library.root());
    // What holds files on the mount goes before it, also after a failure.
    const ScopeExit closeLibrary([&] {
        recorder.reset();
        captures.reset();
        library.close();
    });
    reopen();
    makeRecorder();
    start();
    microphone->play(tone(440, 2.5));
    ASSERT_TRUE(waitUntil([&] { return now().duration() >= 2.5; }));
    disk.loseServer();
    microphone->play(tone(440, 1));
    ASSERT_TRUE(reaches(interrupted));
    EXPECT_EQ(now().interruption, Reason::libraryCutOff);
    EXPECT_FALSE(stop());
    EXPECT_EQ(now().status, error);
    EXPECT_EQ(now().interruption, Reason::libraryCutOff);

    disk.bringServerBack();
    const auto result = stop();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->captureKind, Kind::partial);
    EXPECT_EQ(now().status, savedPartial);
    EXPECT_NEAR(savedSound(id).secondsOf(440), 2.5, 0.05);
    EXPECT_TRUE(isCleanedUp()) << testing::PrintToString(archiveFiles());
    // And the library is whole again for what comes next.
    EXPECT_EQ(library->items().size(), 1u);
}

struct Crash {
    std::variant<CaptureFault, ImportFault> point;
    // The seconds that are safely recorded before the point is armed; absent when it is armed before the start.
    std::optional<int> after;
    // What the next launch lists, of three seconds played.
    std::optional<Kind> kind;
    double seconds = 0;
    // For a point behind the writing: the kill waits until the recorder has taken all that was played.
    bool behind = false;
};

class CaptureCrashTest : public CaptureRecorderTest, public testing::WithParamInterface<Crash> {
protected:
    void recordUntilKilled() {
        makeRecorder();
        const auto& crash = GetParam();
        const auto kill = [this, behind = crash.behind] {
            if (behind)
                EXPECT_TRUE(waitUntil([&] { return now().duration() == 3; }));
            std::raise(SIGKILL);
        };
        const auto arm = [&] {
            std::visit([&](auto point) { captures->paths().faults().arm(point, kill); }, crash.point);
        };
        if (!crash.after)
            arm();
        start();
        const int safe = crash.after.value_or(0);
        microphone->play(tone(440, safe));
        ASSERT_TRUE(waitUntil([&] { return now().duration() == safe; }));
        arm();
        microphone->play(tone(440, 3 - safe));
        stop();
    }
};

TEST_P(CaptureCrashTest, TheNextLaunchKeepsWhatTheOpenChunkHeld) {
    const auto began = Date::now();
    dieAndReopen([&] { recordUntilKilled(); });
    const auto died = Date::now();
    const auto report = recoverCaptures(*captures);
    EXPECT_EQ(report, CaptureRecoveryReport{.recovered = GetParam().kind == Kind::recovered});
    EXPECT_THAT(archiveFiles(), IsEmpty());
    const auto items = library->items();
    ASSERT_EQ(items.size(), GetParam().kind ? 1u : 0u);
    for (const auto& item : items) {
        EXPECT_EQ(item.captureKind, GetParam().kind);
        EXPECT_THAT(item.createdAt, testing::AllOf(testing::Ge(began), testing::Le(died)));
        EXPECT_EQ(item.metadata->duration(), GetParam().seconds);
        EXPECT_NEAR(savedSound(item.id).secondsOf(440), GetParam().seconds, 0.05);
    }
}

// The packet whose write the kill follows, which the open chunk keeps.
constexpr double packet = 4096.0 / 48'000;

const Crash crashes[] = {
    {CaptureFault::afterJournal},
    {CaptureFault::afterChunkWrite, 1, Kind::recovered, 1 + packet},
    {CaptureFault::afterChunkWrite, 2, Kind::recovered, 2 + packet},
    // The chunk is finished, but the journal does not have its frames yet. Nor the next chunk, which holds the rest.
    {CaptureFault::afterChunkFinish, 1, Kind::recovered, 3, true},
    {CaptureFault::afterChunkClose, 1, Kind::recovered, 3, true},
    {CaptureFault::afterChunkMove, 2, Kind::recovered, 3, true},
    {CaptureFault::afterCheckpoint, 1, Kind::recovered, 3, true},
    {CaptureFault::afterEncoding, 0, Kind::recovered, 3},
    {CaptureFault::beforeLibraryCommit, 0, Kind::recovered, 3},
    {ImportFault::afterJournal, 0, Kind::recovered, 3},
    {ImportFault::afterMove, 0, Kind::complete, 3},
    {CaptureFault::afterLibraryCommit, 0, Kind::complete, 3},
    {CaptureFault::beforeCleanup, 0, Kind::complete, 3},
};

INSTANTIATE_TEST_SUITE_P(KilledAt, CaptureCrashTest, testing::ValuesIn(crashes), [](const auto& each) {
    const auto name = [&](auto point) { return fmt::format("{}_{}", rawValue(point), each.index); };
    return std::visit(name, each.param.point);
});

} // namespace
} // namespace orvane
