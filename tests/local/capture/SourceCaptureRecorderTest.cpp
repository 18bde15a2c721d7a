#include "local/capture/SourceCaptureRecorder.h"

#include "local/capture/CaptureRecovery.h"
#include "local/capture/CaptureRemnants.h"
#include "local/capture/SourceCaptureCommit.h"
#include "local/library/RecordingDeletion.h"
#include "support/local/RecorderFixture.h"
#include "support/local/ScriptedMicrophone.h"
#include "support/local/ScriptedSources.h"
#include "support/platform/FailingDisk.h"
#include "support/platform/SmallDisk.h"

#include <csignal>

namespace orvane {
namespace {

using namespace test;
using enum CaptureStatus;
using Reason = CaptureInterruption;
using Kind = CaptureSaveKind;
using Mode = CaptureSourceMode;
using Role = CaptureSourceRole;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr AudioFormat microphoneFormat{44'100, 1};
constexpr AudioFormat systemFormat{48'000, 2};
// What the backend has heard by the time it has started.
constexpr double lead = 0.1;

Sound voice(double seconds) {
    return tone(440, seconds, microphoneFormat);
}

Sound call(double seconds) {
    return tone(1000, seconds, systemFormat);
}

class SourceCaptureRecorderTest : public RecorderFixture {
protected:
    SourceCaptureRecorderTest() { makeRecorder(); }
    ~SourceCaptureRecorderTest() override { recorder.reset(); }

    void makeRecorder(Mode newMode = Mode::both) {
        recorder.reset();
        mode = newMode;
        permission = std::make_shared<ScriptedMicrophone>();
        sources = std::make_shared<ScriptedSources>();
        sources->onStart = [this] { play(lead); };
        recorder = std::make_unique<SourceCaptureRecorder>(CaptureSourceSelection(mode, Uuid::random(), "会议"),
                                                           permission, sources, captures, newOptions());
    }

    SourceCaptureRecorder& sourceRecorder() const { return dynamic_cast<SourceCaptureRecorder&>(*recorder); }
    void play(double seconds) const { sources->play(mode == Mode::both ? voice(seconds) : Sound(), call(seconds)); }
    Sound savedSource(const Uuid& recording, Role role) const {
        return readSound(library->paths().url({LibraryFolder::Audio, sourceFinalID(recording, role), "m4a"}));
    }

    void expectSaved(Kind kind, double seconds) {
        const auto result = stop();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->captureKind, kind);
        EXPECT_EQ(library->items().at(0), *result);
        EXPECT_EQ(now().status, kind == Kind::complete ? saved : savedPartial);
        EXPECT_NEAR(result->metadata->duration(), seconds, 0.01);
        if (kind == Kind::complete)
            EXPECT_TRUE(evidence());
        EXPECT_FALSE(sources->isOpen());
    }

    Mode mode = Mode::both;
    std::shared_ptr<ScriptedMicrophone> permission;
    std::shared_ptr<ScriptedSources> sources;
};

TEST_F(SourceCaptureRecorderTest, TheMixHoldsBothTonesAndEachSourceItsOwnAcrossAPause) {
    std::vector<std::int64_t> chunkStarts;
    captures->setLiveAudioHandler([&](const auto& chunk) { chunkStarts.push_back(chunk.start); });
    const auto began = Date::now();
    start();
    const auto started = Date::now();
    play(3 - lead);
    await(recorder->pause());
    EXPECT_EQ(now().status, paused);
    EXPECT_EQ(now().duration(), 3);
    EXPECT_FALSE(sources->isOpen());
    await(recorder->resume());
    play(3 - lead);
    expectSaved(Kind::complete, 6);
    // Dated when it began, not when it was saved.
    EXPECT_THAT(library->items().at(0).createdAt, testing::AllOf(testing::Ge(began), testing::Le(started)));

    const auto mix = savedSound(id);
    for (const double frequency : {440, 1000}) {
        EXPECT_NEAR(mix.amplitudeAt(frequency), 0.25, 0.02);
        EXPECT_NEAR(savedSource(id, Role::microphone).amplitudeAt(frequency), frequency == 440 ? 0.5 : 0, 0.03);
        EXPECT_NEAR(savedSource(id, Role::system).amplitudeAt(frequency), frequency == 1000 ? 0.5 : 0, 0.03);
    }
    const auto stored = captures->sourceCapture(id).value();
    captures->validateSourceAssets(stored, id);
    EXPECT_EQ(stored.timeline.epochs().size(), 2u);
    EXPECT_EQ(stored.sources.at(1).metadata, AudioMetadata(48'000, 2, 288'000));
    EXPECT_EQ(sourceRecorder().health().microphoneFrames, 6 * 44'100);
    EXPECT_EQ(sourceRecorder().lastSave().value().encoding.streamedKinds.size(), 3u);
    EXPECT_THAT(tee->events, ElementsAre("configure", "resume", "pause", "configure", "resume", "finish"));
    EXPECT_EQ(tee->frames, 288'000);
    EXPECT_FALSE(tee->gap);
    EXPECT_THAT(chunkStarts, ElementsAre(0, 96'000, 144'000, 240'000));
    EXPECT_TRUE(isCleanedUp());
}

TEST_F(SourceCaptureRecorderTest, SourcesStayInStepThroughALateStartAndAGap) {
    sources->onStart = [&] {
        sources->skip(Role::microphone, 200ms);
        sources->play(silence(0.3, microphoneFormat), silence(0.5, systemFormat));
    };
    start();
    sources->skip(Role::system, 500ms);
    sources->play(clicks(44'100, {33'075}, microphoneFormat), clicks(24'000, {12'000}, systemFormat));
    expectSaved(Kind::partial, 1.5);

    const auto mix = savedSound(id);
    EXPECT_NEAR(mix.peakFrame(), 60'000, 2);
    EXPECT_LT(mix.slice(0, 1.24).peak() + mix.slice(1.26, 1.5).peak(), mix.peak() / 10);
    EXPECT_THAT(tee->events, testing::Contains("sourceGap"));
}

// The live text is told of each gap, not only of the first, so that it can say for a while after each one that the
// source had a gap.
TEST_F(SourceCaptureRecorderTest, TellsTheLiveTextOfEachGap) {
    start();
    for (int round = 1; round <= 2; ++round) {
        sources->skip(Role::microphone, 500ms);
        sources->skip(Role::system, 500ms);
        play(0.5);
        ASSERT_TRUE(waitUntil([&] {
            const auto health = sourceRecorder().health();
            return health.systemFrames >= std::llround((lead + 0.5 * round) * 48'000) &&
                   health.microphoneFrames >= std::llround((lead + 0.5 * round) * 44'100);
        }));
    }
    expectSaved(Kind::partial, lead + 2);
    EXPECT_GE(std::ranges::count(tee->events, "sourceGap"), 2);
}

TEST_F(SourceCaptureRecorderTest, SystemAudioAloneNeedsNoPermissionAndKeepsItsLevel) {
    makeRecorder(Mode::system);
    permission->permission = MicrophonePermission::denied;
    start();
    play(1 - lead);
    expectSaved(Kind::complete, 1);
    EXPECT_NEAR(savedSound(id).amplitudeAt(1000), 0.5, 0.03);
    EXPECT_EQ(captures->sourceCapture(id).value().sources.size(), 1u);
}

TEST_F(SourceCaptureRecorderTest, SystemAudioGoesOnWithoutTheMicrophone) {
    start();
    sources->queue().loseMicrophone();
    sources->play({}, call(2));
    EXPECT_TRUE(waitUntil([&] { return now().microphoneRoute.isUnavailable() && now().duration() > 1.5; }));
    expectSaved(Kind::partial, 2 + lead);
    EXPECT_NEAR(savedSource(id, Role::microphone).seconds(), lead, 0.01);
}

TEST_F(SourceCaptureRecorderTest, AFailedStartEndsInAnErrorAndLeavesNothing) {
    const std::pair<Reason, std::function<void()>> failures[] = {
        {Reason::lowDisk, [&] { --freeBytes; }},
        {Reason::denied, [&] { permission->permission = MicrophonePermission::denied; }},
        {Reason::noDevice, [&] { sources->onStart = [] { throw Error(SourceCaptureError::unavailable); }; }},
        {Reason::noDevice, [&] { std::filesystem::remove_all(library->root() / "CaptureLocks"); }},
    };
    for (const auto& [reason, arrange] : failures) {
        freeBytes = CaptureSpace::startMinimum;
        makeRecorder();
        arrange();
        start();
        EXPECT_EQ(now().status, error);
        EXPECT_EQ(now().interruption, reason);
        EXPECT_FALSE(now().sessionID);
        EXPECT_FALSE(sources->isOpen());
        EXPECT_FALSE(stop());
        EXPECT_TRUE(tee->gap);
        EXPECT_THAT(archiveFiles(), IsEmpty());
    }
}

TEST_F(SourceCaptureRecorderTest, AStopGetsInWhileTheBackendStartsAndSavesWhatArrived) {
    for (const bool audioArrives : {false, true}) {
        makeRecorder();
        sources->hangs = true;
        if (!audioArrives)
            sources->onStart = nullptr;
        const auto starting = spawn(caller, recorder->start(intent, id));
        ASSERT_TRUE(waitUntil([&] { return sources->isWaiting(); }));
        EXPECT_EQ(stop().has_value(), audioArrives);
        await(starting);
        EXPECT_EQ(now().status, audioArrives ? savedPartial : error);
        EXPECT_EQ(now().interruption, Reason::cancelled);
        EXPECT_TRUE(isCleanedUp());
    }
}

TEST_F(SourceCaptureRecorderTest, AStopDuringAResumeLosesNothing) {
    start();
    await(recorder->pause());
    sources->onStart = nullptr;
    sources->hangs = true;
    const auto resuming = spawn(caller, recorder->resume());
    ASSERT_TRUE(waitUntil([&] { return sources->isWaiting(); }));
    expectSaved(Kind::complete, lead);
    await(resuming);
}

TEST_F(SourceCaptureRecorderTest, AFailedResumeCanStillBeSaved) {
    start();
    await(recorder->pause());
    sources->onStart = [] { throw Error(SourceCaptureError::unavailable); };
    await(recorder->resume());
    EXPECT_EQ(now().status, error);
    expectSaved(Kind::partial, lead);
}

TEST_F(SourceCaptureRecorderTest, ASourceThatNeverDeliversInterruptsAndTheOtherIsSaved) {
    sources->onStart = [&] { sources->play({}, call(0.3)); };
    start();
    EXPECT_EQ(now().status, interrupted);
    EXPECT_EQ(now().interruption, Reason::disconnected);
    EXPECT_FALSE(sources->isOpen());
    expectSaved(Kind::partial, 0.3);
    EXPECT_EQ(captures->sourceCapture(id).value().sources.size(), 1u);
}

TEST_F(SourceCaptureRecorderTest, WarnsOfLowSpaceAndStopsAtTheReserve) {
    start();
    play(0.5 - lead);
    freeBytes = 1'200'000'000;
    ASSERT_TRUE(waitUntil([&] { return now().remainingMinutes == 4; }));
    freeBytes = CaptureSpace::reserve;
    ASSERT_TRUE(reaches(interrupted));
    EXPECT_EQ(now().interruption, Reason::lowDisk);
    expectSaved(Kind::partial, 0.5);
    EXPECT_TRUE(isCleanedUp());
}

// Flushes that trail behind the chunk files cost a death nothing, for a minute of audio of each track. Once the writing
// waits for them and more audio waits in memory than a death may lose, the recording says so, though the recorder had
// kept up until then, and keeps what was heard meanwhile.
TEST_F(SourceCaptureRecorderTest, SaysWhileTheDiskLagsAndKeepsWhatWasHeardMeanwhile) {
    const Future<> held, released;
    faults().arm(CaptureFault::afterChunkFinish, [=] {
        held.resolve();
        released.get();
    });
    const ScopeExit release([=] { released.resolve(); });
    start();
    // Heard a second at a time, each once the recorder has taken the one before. The first chunk's seal holds the
    // flushes behind it.
    for (int second = 1; second <= 60; ++second) {
        play(second == 1 ? 1 - lead : 1);
        ASSERT_TRUE(
            waitUntil([&] { return sources->queue().snapshot().queued == 0 && (second < 2 || held.isSettled()); }));
        ASSERT_FALSE(now().archiveBehind);
    }
    play(8);
    ASSERT_TRUE(waitUntil([&] { return now().archiveBehind; }));
    EXPECT_EQ(now().status, recording);
    released.resolve();
    ASSERT_TRUE(waitUntil([&] { return !now().archiveBehind; }));
    expectSaved(Kind::complete, 68);
}

// The disk fills between two readings of its free space, while audio that was heard waits for the archive, as on a
// busy machine. It waits on until there is room again.
TEST_F(SourceCaptureRecorderTest, ADiskThatFillsIsNamedAndWhatWaitedIsSavedOnceThereIsRoom) {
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
    play(2.5 - lead);
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    disk.fill();
    play(1.5);
    released = true;
    ASSERT_TRUE(reaches(interrupted));
    EXPECT_EQ(now().interruption, Reason::lowDisk);
    // The interruption is shown first, and the sources close right after it.
    EXPECT_TRUE(waitUntil([&] { return !sources->isOpen(); }));

    EXPECT_FALSE(stop());
    EXPECT_EQ(now().status, error);
    EXPECT_EQ(now().interruption, Reason::lowDisk);
    disk.free();
    expectSaved(Kind::partial, 4);
    EXPECT_NEAR(savedSource(id, Role::microphone).seconds(), 4, 0.001);
    EXPECT_NEAR(savedSource(id, Role::system).seconds(), 4, 0.001);
    EXPECT_TRUE(isCleanedUp());
}

// A library on a mount whose server goes during a recording, as a network mount that drops: the write and the stop
// name it, and once the folder is mounted again a stop saves each source as far as it reached the folder.
TEST_F(SourceCaptureRecorderTest, ALibraryCutOffIsNamedAndWhatReachedItIsSavedOnceItIsBack) {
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
    play(2.5 - lead);
    ASSERT_TRUE(waitUntil([&] { return now().duration() > 2.5 - 0.01; }));
    disk.loseServer();
    play(1);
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
    EXPECT_GE(result->metadata->duration(), 2.5 - 0.05);
    EXPECT_NEAR(savedSource(id, Role::microphone).secondsOf(440), 2.5, 0.05);
    EXPECT_NEAR(savedSource(id, Role::system).secondsOf(1000), 2.5, 0.05);
    EXPECT_TRUE(isCleanedUp()) << testing::PrintToString(archiveFiles());
}

// A backend that cannot leave audio with its sources drops what finds no room, while the writing waits for a stalled
// disk. The recording says so at once, without waiting for the disk: with two sources it goes on, with one the queue
// that overflowed ends it once what waits is written.
class StalledDiskTest : public SourceCaptureRecorderTest, public testing::WithParamInterface<Mode> {};

TEST_P(StalledDiskTest, DoesNotHoldUpTheWordThatAudioIsDropped) {
    makeRecorder(GetParam());
    sources->waitsForRoom = false;
    start();
    const Future<> stalled, released;
    faults().arm(CaptureFault::afterChunkWrite, [=] {
        stalled.resolve();
        released.get();
    });
    play(0.05);
    stalled.get();
    while (sources->play(mode == Mode::both ? voice(0.05) : Sound(), call(0.05)))
        ;
    EXPECT_TRUE(waitUntil([&] { return now().droppingAudio; }));
    EXPECT_EQ(now().status, recording);
    released.resolve();
    const auto result = stop();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->captureKind, Kind::partial);
}

INSTANTIATE_TEST_SUITE_P(Sources, StalledDiskTest, testing::Values(Mode::both, Mode::system),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

TEST_F(SourceCaptureRecorderTest, AnUnconfirmedStopSavesAndStaysAnErrorUntilConfirmed) {
    start();
    sources->outcome = SourceStopResult::unresolved;
    await(recorder->pause());
    EXPECT_EQ(stop().value().captureKind, Kind::partial);
    await(recorder->start(Uuid::random(), Uuid::random()));
    EXPECT_EQ(now().interruption, Reason::stopUnconfirmed);
    EXPECT_EQ(now().sessionID, id);
    sources->outcome = SourceStopResult::confirmed;
    EXPECT_FALSE(stop());
    EXPECT_EQ(now().status, savedPartial);
}

// When a chunk's seal fails: while both tones still wait in the queue, or once the recorder has taken all of them,
// when the mix lacks no more than what the mixer held back.
class SourceWriteFailureTest : public SourceCaptureRecorderTest, public testing::WithParamInterface<bool> {};

TEST_P(SourceWriteFailureTest, AFailedWriteInterruptsAndAFailedSaveCanBeTriedAgain) {
    const bool allTaken = GetParam();
    start();
    std::atomic<bool> played = false;
    faults().arm(CaptureFault::afterChunkMove, [&] {
        EXPECT_TRUE(waitUntil([&] { return played.load() && (!allTaken || sources->queue().snapshot().queued == 0); }));
        throw SimulatedFault("CaptureFault.afterChunkMove");
    });
    played = sources->play(voice(2.5), call(2.5));
    ASSERT_TRUE(played);
    ASSERT_TRUE(reaches(interrupted));
    EXPECT_EQ(now().interruption, Reason::storage);
    faults().disarm(CaptureFault::afterChunkMove);

    for (const auto fault : {SourceCommitFault::afterSourceMove, SourceCommitFault::afterTransaction}) {
        faults().stopAt(fault);
        EXPECT_FALSE(stop());
        EXPECT_EQ(now().interruption, Reason::codec);
        faults().disarm(fault);
    }
    // The block whose write failed, and what waited behind it, are written when the capture stops, and the mix is
    // made again from the sources.
    expectSaved(Kind::partial, 2.5 + lead);
    EXPECT_EQ(tee->gap, RealtimeGapReason::recovery);
    EXPECT_TRUE(isCleanedUp());
}

INSTANTIATE_TEST_SUITE_P(Failed, SourceWriteFailureTest, testing::Bool(),
                         [](const auto& each) { return each.param ? "OnceAllIsTaken" : "WhileTheTonesWait"; });

TEST_F(SourceCaptureRecorderTest, AudioWithNoPlaceStaysInTheArchiveUntilTheRecordingIsErased) {
    start();
    play(0.5 - lead);
    sources->skip(Role::system, -10ms);
    sources->play({}, call(0.2));
    ASSERT_TRUE(reaches(interrupted));
    EXPECT_EQ(now().interruption, Reason::formatChanged);
    expectSaved(Kind::partial, 0.5);

    const auto kept = archiveFiles();
    EXPECT_EQ(recoverCaptures(*captures), CaptureRecoveryReport{.unresolved = 1});
    EXPECT_EQ(archiveFiles(), kept);
    EXPECT_EQ(captureRemnants(*captures).at(0).savedTitle, library->items().at(0).title);
    EXPECT_EQ(permanentlyDelete(*library, library->items()), RecordingDeletionResult::complete);
    EXPECT_THAT(archiveFiles(), IsEmpty());
    EXPECT_THAT(library.files(LibraryFolder::Audio), IsEmpty());
}

struct Crash {
    std::variant<CaptureFault, SourceCommitFault> point;
    // The seconds that are played before the point is armed; absent when it is armed before the start.
    std::optional<double> after;
    // What the next launch lists, of three seconds played.
    std::optional<Kind> kind;
    double seconds = 0;
    Mode mode = Mode::both;
    // For a point that a seal reaches behind the writing, which meanwhile goes on into the next chunk: the most that
    // may be kept, where `seconds` is the least.
    std::optional<double> upTo;
};

class SourceCrashTest : public SourceCaptureRecorderTest, public testing::WithParamInterface<Crash> {
protected:
    void recordUntilKilled() {
        const auto& crash = GetParam();
        const auto arm = [&] {
            std::visit([&](auto point) { captures->paths().faults().arm(point, [] { std::raise(SIGKILL); }); },
                       crash.point);
        };
        makeRecorder(crash.mode);
        if (!crash.after)
            arm();
        start();
        play(*crash.after - lead);
        ASSERT_TRUE(waitUntil([&] { return now().duration() > *crash.after - 0.01; }));
        arm();
        play(3 - *crash.after);
        stop();
    }
};

TEST_P(SourceCrashTest, TheNextLaunchKeepsWhatTheOpenChunksHeldAndLeavesNothingToCleanUp) {
    const auto& crash = GetParam();
    const auto began = Date::now();
    dieAndReopen([&] { recordUntilKilled(); });
    const auto died = Date::now();
    EXPECT_EQ(recoverCaptures(*captures), (CaptureRecoveryReport{.recovered = crash.kind == Kind::recovered}));
    EXPECT_EQ(recoverCaptures(*captures), CaptureRecoveryReport{});
    EXPECT_THAT(captureRemnants(*captures), IsEmpty());
    EXPECT_THAT(archiveFiles(), IsEmpty());

    const auto items = library->items();
    ASSERT_EQ(items.size(), crash.kind ? 1u : 0u);
    for (const auto& item : items) {
        const auto mix = savedSound(item.id);
        EXPECT_EQ(item.captureKind, crash.kind);
        EXPECT_THAT(item.createdAt, testing::AllOf(testing::Ge(began), testing::Le(died)));
        EXPECT_THAT(mix.seconds(), testing::AllOf(testing::Ge(crash.seconds - 0.001),
                                                  testing::Le(crash.upTo.value_or(crash.seconds) + 0.001)));
        EXPECT_NEAR(mix.amplitudeAt(crash.mode == Mode::both ? 440 : 1000), crash.mode == Mode::both ? 0.25 : 0.5,
                    0.02);
        captures->validateSourceAssets(captures->sourceCapture(item.id).value(), item.id);
    }
}

// The block whose write the kill follows, which the open chunk keeps.
constexpr double block = 0.05;

const Crash crashes[] = {
    {CaptureFault::afterJournal},
    {CaptureFault::afterChunkWrite, 1, Kind::recovered, 1 + block},
    {CaptureFault::afterChunkWrite, 2.5, Kind::recovered, 2.5 + block},
    {CaptureFault::afterChunkWrite, 2.5, Kind::recovered, 2.5 + block, Mode::system},
    // The microphone's next chunk is there, still empty.
    {CaptureFault::afterChunkCreate, 1, Kind::recovered, 2},
    // A chunk is finished, but the journal does not have its frames yet. Nor the next chunk, which holds what came
    // after it.
    {CaptureFault::afterChunkFinish, 1, Kind::recovered, 2, Mode::both, 3},
    {CaptureFault::afterChunkFinish, 1, Kind::recovered, 2, Mode::system, 3},
    // Only the microphone has closed a chunk.
    {CaptureFault::afterChunkClose, 1, Kind::recovered, 2, Mode::both, 3},
    // The first chunk's move, if its seal is still behind the writing, or the last one's.
    {CaptureFault::afterChunkMove, 2.5, Kind::recovered, 2.5 - block, Mode::both, 3},
    {CaptureFault::afterCheckpoint, 1, Kind::recovered, 3},
    {CaptureFault::afterEncoding, 1, Kind::recovered, 3},
    {CaptureFault::beforeLibraryCommit, 1, Kind::recovered, 3},
    {SourceCommitFault::afterSourceMove, 1, Kind::recovered, 3},
    {SourceCommitFault::afterPrimaryMove, 1, Kind::recovered, 3},
    {SourceCommitFault::beforeTransaction, 1, Kind::recovered, 3},
    {SourceCommitFault::afterTransaction, 1, Kind::complete, 3},
    {CaptureFault::afterLibraryCommit, 1, Kind::complete, 3},
    {CaptureFault::beforeCleanup, 1, Kind::complete, 3},
};

INSTANTIATE_TEST_SUITE_P(KilledAt, SourceCrashTest, testing::ValuesIn(crashes), [](const auto& each) {
    const auto name = [&](auto point) { return fmt::format("{}_{}", rawValue(point), each.index); };
    return std::visit(name, each.param.point);
});

} // namespace
} // namespace orvane
