#include "base/Json.h"
#include "local/capture/CaptureFiles.h"
#include "local/library/DeletionRecovery.h"
#include "local/library/JobLocks.h"
#include "local/library/LocalLibraryError.h"
#include "local/library/RecordingDeletion.h"
#include "local/sharing/AgentShareLibrary.h"
#include "support/base/Testing.h"
#include "support/local/TestLibrary.h"
#include "support/local/TestLiveTranscript.h"
#include "support/local/TestTranscripts.h"

namespace orvane::test {
namespace {

using testing::IsEmpty;
using testing::SizeIs;

struct Deletion : testing::Test {
    // Two recordings in the trash, each with a waveform.
    void fillTrash() {
        std::vector<LocalRecording> added{library.add("第一次绝密会议"), library.add("第二次绝密会议")};
        for (const auto& recording : added)
            library->waveform(recording.id);
        trashed = library->softDelete(added);
    }

    void expectWhole() {
        expectNoJournal();
        library->restore(trashed);
        for (const auto& recording : trashed)
            EXPECT_NO_THROW(library->audioURL(recording.id));
        EXPECT_THAT(library.files(LibraryFolder::Waveforms), SizeIs(2));
    }

    void expectGone() {
        expectNoJournal();
        EXPECT_THAT(library.files(LibraryFolder::Audio), IsEmpty());
        EXPECT_THAT(library.files(LibraryFolder::Waveforms), IsEmpty());
        const auto database = readFile(library.root() / libraryDatabaseName);
        for (const auto& recording : trashed)
            EXPECT_FALSE(database.contains(recording.id.string()) || database.contains(recording.title));
    }

    Path waveformOf(const LocalRecording& recording) const {
        return library.root() / "Waveforms" / (recording.id.string() + ".json");
    }

    void expectNoJournal() {
        EXPECT_THAT(library.files(LibraryFolder::Quarantine), IsEmpty());
        EXPECT_EQ(library.count("recording_quarantine") + library.count("recording_cleanup"), 0);
    }

    TestLibrary library;
    std::vector<LocalRecording> trashed;
};

TEST_F(Deletion, LeavesNoAudioWaveformOrByteInTheDatabaseEvenWhenAFileIsMissing) {
    fillTrash();
    std::filesystem::remove(library.audioFile(trashed[0]));
    EXPECT_EQ(permanentlyDelete(*library, trashed), RecordingDeletionResult::complete);
    expectGone();
}

TEST_F(Deletion, ACrashAtAnyPointLeavesTheRecordingsWholeOrGone) {
    const auto crashAt = [&](auto point, bool committed) {
        SCOPED_TRACE(rawValue(point));
        fillTrash();
        library->faults().stopAt(point);
        EXPECT_THROW(permanentlyDelete(*library, trashed), SimulatedFault);
        EXPECT_FALSE(library.reopen().deletionCleanupPending);
        if (!committed) {
            expectWhole();
            permanentlyDelete(*library, library->softDelete(library->items()));
        }
        expectGone();
    };
    crashAt(FileSystemFault::quarantineRenamed, false);
    for (const auto point : allCases<DeletionFault>())
        crashAt(point, point >= DeletionFault::crashAfterCommit);
}

// The commit that begins the journal makes the recording 不共享: a kill at any later instant leaves it erased, or kept,
// unshared and named at the next launch, while a failure that the program lives through gives its choice back.
TEST_F(Deletion, AnEraseUnsharesTheRecordingInTheCommitThatBeginsItsJournal) {
    const auto sharing = [&] { return AgentShareLibrary(*library); };
    const auto choiceOf = [&](const LocalRecording& recording) { return sharing().contexts().at(recording.id).choice; };
    const auto shared = library.add("季度会议");
    const auto followingItsProject = library.add("周会");
    sharing().setChoice(shared.id, AgentShareChoice::granted);
    {
        std::optional<bool> journalledWithTheChoice;
        const auto watching = library->database().observe({"recordings"}, [&](SQLiteDatabase& db) {
            if (!journalledWithTheChoice)
                journalledWithTheChoice = db.exists("SELECT 1 FROM recording_quarantine");
        });
        library->faults().stopAt(DeletionFault::afterJournal);
        EXPECT_THROW(permanentlyDelete(*library, std::array{shared}), SimulatedFault);
        EXPECT_EQ(journalledWithTheChoice, true);
    }
    EXPECT_EQ(library.reopen().erasuresUndone, (std::vector<KeptRecording>{{"季度会议", true}}));
    EXPECT_EQ(choiceOf(shared), AgentShareChoice::denied);
    EXPECT_THAT(library.reopen().erasuresUndone, IsEmpty());

    for (const auto& [recording, choice] : {std::pair(shared, AgentShareChoice::granted),
                                            std::pair(followingItsProject, AgentShareChoice::followProject)}) {
        SCOPED_TRACE(recording.title);
        sharing().setChoice(recording.id, choice);
        library.flipByte(recording);
        EXPECT_ERROR(LocalLibraryError::changedAudio, permanentlyDelete(*library, std::array{recording}));
        EXPECT_EQ(choiceOf(recording), choice);
        expectNoJournal();
    }

    // One already 不共享, or in the trash, is named as kept, and nothing more.
    const auto trashed = library->softDelete(std::vector{followingItsProject});
    library->faults().stopAt(DeletionFault::afterJournal);
    EXPECT_THROW(permanentlyDelete(*library, trashed), SimulatedFault);
    EXPECT_EQ(library.reopen().erasuresUndone, (std::vector<KeptRecording>{{"周会", false}}));
}

// Agents lose the recording just before the commit that begins the journal: a kill before that commit leaves the
// library as it was. Once agents had lost it, the next launch makes it 不共享, as the commit would have. One that they
// had not lost stays shared through the launch's recovery, whose commits come before sharing follows the library, and
// is made 不共享 after it; the erase's folder keeps it named until then, and as 不共享 once that is committed.
TEST_F(Deletion, AnEraseCutShortBeforeItsJournalIsCommittedEndsWithTheRecordingKeptNamedAndUnshared) {
    const auto choiceOf = [&](const LocalRecording& recording) {
        return AgentShareLibrary(*library).contexts().at(recording.id).choice;
    };
    const auto cutShort = [&](DeletionFault point) {
        const auto shared = library.add("季度会议");
        AgentShareLibrary(*library).setChoice(shared.id, AgentShareChoice::granted);
        library->faults().stopAt(point);
        EXPECT_THROW(permanentlyDelete(*library, std::array{shared}), SimulatedFault);
        EXPECT_EQ(library.count("recording_quarantine"), 0);
        return shared;
    };
    const std::vector<KeptRecording> namedUnshared{{"季度会议", true}};

    const auto withdrawn = cutShort(DeletionFault::crashAfterWithdrawal);
    EXPECT_EQ(library.reopen().erasuresUndone, namedUnshared);
    EXPECT_EQ(choiceOf(withdrawn), AgentShareChoice::denied);
    expectNoJournal();
    EXPECT_THAT(library.reopen().erasuresUndone, IsEmpty());
    EXPECT_EQ(permanentlyDelete(*library, std::array{withdrawn}), RecordingDeletionResult::complete);

    const auto shared = cutShort(DeletionFault::crashBeforeJournalCommit);
    // A kill before it is made 不共享 forgets nothing.
    for (int launch = 0; launch < 2; ++launch)
        EXPECT_EQ(library.reopen().erasuresUndone, (std::vector<KeptRecording>{{"季度会议", false, true}}));
    EXPECT_EQ(choiceOf(shared), AgentShareChoice::granted);

    // A commit that fails, here for another process that reads the library, leaves it shared and still to be made so.
    {
        SQLiteDatabase reader(library.root() / libraryDatabaseName, SQLiteDatabase::Access::readOnly);
        reader.execute("BEGIN; SELECT count(*) FROM recordings;");
        EXPECT_EQ(library->unshareKeptErasures(), (std::vector<KeptRecording>{{"季度会议", false, true}}));
        reader.execute("ROLLBACK");
    }
    EXPECT_EQ(choiceOf(shared), AgentShareChoice::granted);
    EXPECT_EQ(library.reopen().erasuresUndone, (std::vector<KeptRecording>{{"季度会议", false, true}}));

    // What a kill just after the commit would leave.
    std::map<Path, std::string> leftAtCommit;
    {
        const auto watching = library->database().observe({"recordings"}, [&](SQLiteDatabase&) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(library.root() / "Quarantine"))
                if (entry.is_regular_file())
                    leftAtCommit[entry.path()] = readFile(entry.path());
        });
        EXPECT_EQ(library->unshareKeptErasures(), namedUnshared);
    }
    EXPECT_EQ(choiceOf(shared), AgentShareChoice::denied);
    expectNoJournal();
    EXPECT_THAT(library.reopen().erasuresUndone, IsEmpty());

    ASSERT_THAT(leftAtCommit, SizeIs(1));
    for (const auto& [path, content] : leftAtCommit) {
        std::filesystem::create_directories(path.parent_path());
        replaceFile(path, content);
    }
    EXPECT_EQ(library.reopen().erasuresUndone, namedUnshared);
    expectNoJournal();
    EXPECT_EQ(permanentlyDelete(*library, std::array{shared}), RecordingDeletionResult::complete);
}

// An erase's lease is in place only with the recordings it names, so that an erase cut short at any instant is told
// at the next launch: named where its lease, or the lease it was putting in place, names them, and without names where
// the lease is gone.
TEST_F(Deletion, AnEraseCutShortAsItsLeaseIsMadeIsToldAtTheNextLaunch) {
    const auto cutShort = [&](const std::string& title) {
        const auto shared = library.add(title);
        AgentShareLibrary(*library).setChoice(shared.id, AgentShareChoice::granted);
        library->faults().stopAt(DeletionFault::crashAfterLease);
        EXPECT_THROW(permanentlyDelete(*library, std::array{shared}), SimulatedFault);
        return shared;
    };
    const auto quarantined = [&](std::string_view prefix) {
        std::vector<Path> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(library.root() / "Quarantine"))
            if (entry.path().filename().string().starts_with(prefix))
                found.push_back(entry.path());
        return found;
    };

    cutShort("季度会议");
    EXPECT_EQ(library.reopen().erasuresUndone, (std::vector<KeptRecording>{{"季度会议", false, true}}));
    EXPECT_EQ(library->unshareKeptErasures(), (std::vector<KeptRecording>{{"季度会议", true}}));
    expectNoJournal();

    // Its lease removed while Orvane was closed: what it named is lost, but not that it was cut short.
    const auto unnamed = cutShort("周会");
    ASSERT_THAT(quarantined(".lock"), SizeIs(1));
    std::filesystem::remove(quarantined(".lock").front());
    EXPECT_EQ(library.reopen().erasuresUndone, (std::vector<KeptRecording>{{.named = false}}));
    expectNoJournal();
    EXPECT_THAT(library.reopen().erasuresUndone, IsEmpty());
    EXPECT_EQ(AgentShareLibrary(*library).contexts().at(unnamed.id).choice, AgentShareChoice::granted);

    // Cut short while its lease was being put in place.
    const auto placing = cutShort("月度复盘");
    const auto lease = quarantined(".lock").front();
    std::filesystem::rename(lease, lease.parent_path() / fmt::format(".lock{}.tmp", Uuid::random()));
    EXPECT_EQ(library.reopen().erasuresUndone, (std::vector<KeptRecording>{{"月度复盘", false, true}}));
    EXPECT_THAT(quarantined(".lock"), SizeIs(1));
    library->unshareKeptErasures();
    expectNoJournal();
    EXPECT_EQ(permanentlyDelete(*library, std::array{placing}), RecordingDeletionResult::complete);

    // Cut short before anything was written in the lease that it was putting in place.
    const auto empty = cutShort("年会");
    const auto placed = quarantined(".lock").front();
    std::filesystem::remove(placed);
    replaceFile(placed.parent_path() / fmt::format(".lock{}.tmp", Uuid::random()), "");
    EXPECT_EQ(library.reopen().erasuresUndone, (std::vector<KeptRecording>{{.named = false}}));
    expectNoJournal();
    EXPECT_EQ(AgentShareLibrary(*library).contexts().at(empty.id).choice, AgentShareChoice::granted);
}

TEST_F(Deletion, AChangeOrCancellationBeforeTheCommitPutsEverythingBack) {
    fillTrash();
    std::stop_source stop;
    library->faults().arm(DeletionFault::crashAfterQuarantine, [&] { stop.request_stop(); });
    EXPECT_THROW(permanentlyDelete(*library, trashed, stop.get_token()), Cancelled);

    library->faults().arm(FileSystemFault::quarantineSync);
    EXPECT_ERROR(LocalLibraryError::storeUnavailable, permanentlyDelete(*library, trashed));
    library.reopen();

    library->faults().arm(DeletionFault::afterVerification, [&] { library->restore(trashed[1].id); });
    EXPECT_ERROR(LocalLibraryError::notFound, permanentlyDelete(*library, trashed));
    library->softDelete(trashed[1].id);
    trashed = library->items(true);
    expectWhole();
}

TEST_F(Deletion, RefusesWhatIsBusyNotTrashedOrNotWhatWasStored) {
    fillTrash();
    EXPECT_ERROR(LocalLibraryError::invalidRecord, permanentlyDelete(*library, std::array{trashed[0], library.add()}));

    const auto journal = library.root() / "CaptureJournals" / (trashed[1].id.string() + ".json");
    replaceFile(journal, "{}");
    EXPECT_ERROR(LocalLibraryError::storeUnavailable, permanentlyDelete(*library, trashed));
    std::filesystem::remove(journal);

    library.flipByte(trashed[1]);
    EXPECT_ERROR(LocalLibraryError::changedAudio, permanentlyDelete(*library, trashed));
    EXPECT_THAT(library.files(LibraryFolder::Audio), SizeIs(3));
    expectNoJournal();
}

TEST_F(Deletion, AFileThatTookAnOwnedFilesPlaceIsLeftAndReported) {
    fillTrash();
    const auto waveform = library.root() / "Waveforms" / (trashed[0].id.string() + ".json");
    library->faults().arm(DeletionFault::crashAfterCommit, [&] { replaceFile(waveform, "not ours"); });
    EXPECT_EQ(permanentlyDelete(*library, trashed), RecordingDeletionResult::cleanupPending);
    EXPECT_TRUE(library.reopen().deletionCleanupPending);
    EXPECT_EQ(RecordingDeletion::pending(library->database()), std::set{trashed[0].id});
    EXPECT_EQ(readFile(waveform), "not ours");

    std::filesystem::remove(waveform);
    EXPECT_FALSE(library.reopen().deletionCleanupPending);
    expectGone();
}

// The cache is made from the audio and named by the recording, so a damaged one is still the recording's file.
TEST_F(Deletion, ADamagedWaveformCacheGoesWithItsRecording) {
    const std::pair<std::string_view, std::function<std::string(const std::string&)>> damages[] = {
        {"empty", [](const std::string&) { return std::string(); }},
        {"junk", [](const std::string&) { return std::string("\x01\xfe{[junk"); }},
        {"too long", [](const std::string& cache) { return std::string(300'000 - cache.size(), ' ') + cache; }},
    };
    for (const auto& [damage, damaged] : damages) {
        SCOPED_TRACE(damage);
        fillTrash();
        const auto cache = waveformOf(trashed[0]);
        replaceFile(cache, damaged(readFile(cache)));
        EXPECT_EQ(permanentlyDelete(*library, trashed), RecordingDeletionResult::complete);
        expectGone();
        for (const auto& entry : std::filesystem::recursive_directory_iterator(library.root()))
            EXPECT_FALSE(entry.path().filename().string().contains(trashed[0].id.string())) << entry.path();
    }
}

TEST_F(Deletion, AWaveformCacheOfOtherAudioOrALinkStaysWithItsRecording) {
    const auto link = library.outside("cache.json");
    const std::pair<std::string_view, std::function<void(const Path&)>> strangers[] = {
        {"other audio",
         [&](const Path& cache) {
             auto snapshot = parseJson(readFile(cache));
             snapshot["fingerprint"] = std::string(64, 'a');
             replaceFile(cache, writeJson(snapshot));
         }},
        {"second name", [&](const Path& cache) { std::filesystem::create_hard_link(cache, link); }},
        {"symbolic link",
         [&](const Path& cache) {
             std::filesystem::rename(cache, link);
             std::filesystem::create_symlink(link, cache);
         }},
    };
    for (const auto& [stranger, arrange] : strangers) {
        SCOPED_TRACE(stranger);
        fillTrash();
        const auto cache = waveformOf(trashed[0]);
        arrange(cache);
        const auto content = readFile(cache);
        EXPECT_ANY_THROW(permanentlyDelete(*library, std::span(trashed).first(1)));
        EXPECT_EQ(readFile(cache), content);
        expectWhole();
        std::filesystem::remove(cache);
        std::filesystem::remove(link);
        permanentlyDelete(*library, library->softDelete(library->items()));
    }
}

// Neither the capture nor the jobs of an erased recording can run again, so the lock files that they leave go with it;
// one that another holder has stays.
TEST_F(Deletion, TakesTheLockFilesOfItsCaptureAndJobsAlongUnlessOneIsHeld) {
    const LocalRecording first = library.add("第一次绝密会议");
    const LocalRecording second = library.add("第二次绝密会议");
    publishTranscript(*library, first.id, {{"第一句"}});
    saveLiveTranscript(*library, first.id, {{"第一句", 0, 1}});
    const auto addSummaryJob = [&](const Uuid& recordingID) {
        const auto jobID = Uuid::random();
        library.sql("INSERT INTO summary_jobs VALUES(?1,?2,x'7b7d',x'7b7d','',1,'complete',?1,0,0,0)",
                    {jobID, recordingID});
        return jobID;
    };
    const Uuid firstSummary = addSummaryJob(first.id);
    const Uuid secondSummary = addSummaryJob(second.id);
    const auto jobOf = [&](std::string_view select) { return library.sql(select, {first.id}).at(0).get<Uuid>("id"); };
    const Uuid post = jobOf("SELECT id FROM post_jobs WHERE recording_id=?");
    const Uuid live = jobOf("SELECT id FROM realtime_jobs WHERE session_id=?");
    trashed = library->softDelete(std::vector{first, second});

    // As the runs of the capture and the jobs leave them.
    const auto paths = library->paths();
    const JobLocks summaryLocks(paths, JobKind::summary);
    for (const auto& recording : trashed)
        EXPECT_TRUE(paths.lease(captureLockPath(recording.id)));
    EXPECT_TRUE(JobLocks(paths, JobKind::post).tryLock(post));
    EXPECT_TRUE(JobLocks(paths, JobKind::realtime).tryLock(live));
    EXPECT_TRUE(summaryLocks.tryLock(firstSummary));
    const auto held = summaryLocks.tryLock(secondSummary);
    const std::vector<Path> gone{
        library.root() / "CaptureLocks" / fmt::format("{}.lock", first.id),
        library.root() / "CaptureLocks" / fmt::format("{}.lock", second.id),
        library.root() / "PostLocks" / fmt::format("{}.lock", post),
        library.root() / fmt::format(".realtime-job-{}.lock", live),
        library.root() / fmt::format(".summary-job-{}.lock", firstSummary),
    };
    const Path heldFile = library.root() / fmt::format(".summary-job-{}.lock", secondSummary);
    for (const auto& file : gone)
        ASSERT_TRUE(std::filesystem::exists(file)) << file;

    EXPECT_EQ(permanentlyDelete(*library, trashed), RecordingDeletionResult::complete);
    expectGone();
    for (const auto& file : gone)
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    EXPECT_TRUE(held && std::filesystem::exists(heldFile));
}

TEST_F(Deletion, RecoveryLeavesADeletionThatIsStillRunning) {
    fillTrash();
    library->faults().arm(DeletionFault::afterVerification,
                          [&] { EXPECT_TRUE(LocalLibrary(library.root()).recoveryReport().deletionCleanupPending); });
    EXPECT_EQ(permanentlyDelete(*library, trashed), RecordingDeletionResult::complete);
    expectGone();
}

} // namespace
} // namespace orvane::test
