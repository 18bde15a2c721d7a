/*
 * Checks how a store of live transcription jobs behaves against a real library database, by
 * calling the store and then looking at snapshots, read documents and raw row counts. A job is
 * registered, moved through its phases, fed sentences and clock counters, and ended by finish,
 * cancel or recover; its origin, returned at registration, must accompany the calls that feed it.
 * Several tests edit the tables directly to reach states the store would take long to reach or
 * would not write itself. The last tests cover the reading side, which builds documents, lists and
 * search texts from the same rows.
 */
#include "local/live/RealtimeTranscriptionStore.h"

#include "LiveStoreFixture.h"
#include "base/Json.h"
#include "local/live/RealtimeDocuments.h"
#include "support/local/TestLiveTranscript.h"

#include <csignal>

namespace orvane {
namespace {

using namespace test;
using Phase = RealtimePhase;
using Gap = RealtimeGapReason;
using enum RealtimeError;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

// The times are fixed, so two sentences built from the same origin, id, text and flag compare
// equal and can serve as the expected value.
RealtimeSentence said(const RealtimeOrigin& origin, std::int64_t id, std::string text, bool isFinal = true) {
    return {id, std::move(text), isFinal, 100.5, 200, origin};
}

// The test that looks for the document after the kill has no job or origin to go by, so both sides
// agree on this id beforehand.
const Uuid killedCapture = Uuid::derivedFrom("killed");

// Runs in a process of its own, since SIGKILL cannot be caught and ends it on the spot. No
// destructor runs, so the job stays open in the database as a crash would leave it, with one final
// and one unfinished sentence accepted.
void transcribeUntilKilled(const std::shared_ptr<LocalLibrary>& library) {
    const auto providers = std::make_shared<ProviderSettingsStore>(*library, std::make_shared<MemoryCredentialStore>());
    RealtimeTranscriptionStore store(library, providers);
    const auto job = store.registerJob(providers->lease(ProviderPurpose::realtime), killedCapture, Uuid::random());
    store.accept(said(job.origin, 0, "留下"));
    store.accept(said(job.origin, 1, "未完", false));
    std::raise(SIGKILL);
}

using RealtimeTranscriptionStoreTest = LiveStoreFixture;

TEST_F(RealtimeTranscriptionStoreTest, CarriesAJobThroughItsPhases) {
    const auto registered = store->registerJob(providers->lease(ProviderPurpose::realtime), id, Uuid::random());
    const auto& origin = registered.origin;
    EXPECT_EQ(store->snapshot(origin.jobID), registered);
    // The pin exists as long as the job is open; the same count is 0 after the job has ended.
    EXPECT_EQ(library.count("provider_live_pins"), 1);
    EXPECT_ERROR(busy, registerJob(Uuid::random()));

    // A phase cannot be skipped, which is a conflict with the current state. Asking for complete
    // here is invalid input instead, because a job is ended through finish.
    EXPECT_ERROR(conflict, store->phase(origin, Phase::streaming));
    EXPECT_ERROR(invalidInput, store->phase(origin, Phase::complete));
    for (const auto next : {Phase::connecting, Phase::awaitingStart, Phase::streaming, Phase::paused, Phase::finishing})
        EXPECT_EQ(store->phase(origin, next).phase, next);

    // Revisions count from 0 at registration: five phase changes and this format make 6. Setting
    // the same format again changes nothing and adds no revision, which is why the progress below
    // gets 7 and not 8.
    EXPECT_EQ(store->format(origin, {44'100, 2}).revision, 6);
    const auto before = store->format(origin, {44'100, 2});
    EXPECT_ERROR(conflict, store->format(origin, {48'000, 2}));
    // The four counters are accepted, pulled, output and sent frames, and none may exceed the one
    // before it. So 41 pulled of 40 accepted is invalid input, while 9 sent after 10 is well
    // formed but runs backwards, hence a conflict.
    const auto progress = store->progress(origin, 40, 30, 20, 10);
    EXPECT_EQ(progress, (RealtimeClockProgress{origin.jobID, 7, 40, 30, 20, 10}));
    EXPECT_ERROR(conflict, store->progress(origin, 40, 30, 20, 9));
    EXPECT_ERROR(invalidInput, store->progress(origin, 40, 41, 20, 10));

    // Cancelling has its own call; finish does not take it as an outcome.
    EXPECT_ERROR(invalidInput, store->finish(origin, Phase::cancelled));
    const auto ended = store->finish(origin, Phase::complete);
    EXPECT_EQ(std::tuple(ended.acceptedFrames, ended.pulledFrames, ended.outputFrames, ended.document.sentFrames),
              std::tuple(40, 30, 20, 10));
    // An older snapshot catches up either by applying the progress or by taking the counters from
    // the ended job, with the same result. The ended snapshot is already past that progress and
    // yields nothing for it.
    EXPECT_EQ(before.advanced(progress), before.keepingCounters(ended));
    EXPECT_EQ(before.advanced(progress)->document, ended.document);
    EXPECT_FALSE(ended.advanced(progress));
    // Cancelling a completed job returns it unchanged rather than turning it into a cancelled one.
    EXPECT_EQ(store->cancel(origin.jobID), ended);
    EXPECT_ERROR(conflict, store->accept(said(origin, 0, "迟")));
    EXPECT_EQ(library.count("provider_live_pins"), 0);
    // While the first job was open the same call was refused as busy; its end frees the place.
    EXPECT_NO_THROW(registerJob(Uuid::random()));
}

TEST_F(RealtimeTranscriptionStoreTest, ARegistrationThatFailsLeavesNothing) {
    // Taken before the save below changes the provider configuration, so the lease no longer
    // matches when it is used.
    const auto stale = providers->lease(ProviderPurpose::realtime);
    ProviderFields fields(ProviderPurpose::realtime);
    fields.realtimeEngine = RealtimeEngineKind::systemSpeech;
    fields.realtimeLocale = "zh_CN";
    const auto local = providers->save(draftOf(*providers, fields)).configuration;
    EXPECT_ERROR(ProviderStoreError::conflict, store->registerJob(stale, id, Uuid::random()));
    EXPECT_EQ(library.count("realtime_jobs"), 0);

    // A local job is registered from the configuration itself, without a lease, and so leaves no
    // pin.
    EXPECT_EQ(store->registerLocalJob(local, id, Uuid::random()).configuration, local);
    EXPECT_EQ(library.count("provider_live_pins"), 0);
}

TEST_F(RealtimeTranscriptionStoreTest, StoresFinalSentencesAsVersions) {
    const auto origin = registerJob(id);
    // An unfinished sentence is accepted but neither stored nor counted as a revision.
    EXPECT_THAT(store->accept(said(origin, 0, "你", false)).document.sentences, IsEmpty());
    store->accept(said(origin, 10, "再见"));
    store->accept(said(origin, 2, "你号"));
    // Revision 2 stands for the two final sentences stored so far. Repeating the same text must
    // not add a version, so that a sentence delivered twice does no harm.
    EXPECT_EQ(store->accept(said(origin, 2, "你号")).revision, 2);
    // The corrected text replaces the old one in the document, and sentences come in order of id
    // although 10 arrived before 2.
    EXPECT_THAT(store->accept(said(origin, 2, "你好")).document.sentences,
                ElementsAre(said(origin, 2, "你好"), said(origin, 10, "再见")));
    // Old versions stay in the table: one row for sentence 10 and two for sentence 2.
    EXPECT_EQ(library.count("realtime_sentences"), 3);

    // The job id is still right and only the task differs, so the store has to compare more of the
    // origin than the job.
    auto stranger = origin;
    stranger.taskID = Uuid::random();
    EXPECT_ERROR(conflict, store->accept(said(stranger, 3, "别人")));
}

TEST_F(RealtimeTranscriptionStoreTest, RefusesASentenceBeyondTheJobsLimits) {
    const auto origin = registerJob(id);
    const auto refused = [&](const RealtimeSentence& sentence) {
        // Counting before and after shows that a refused sentence leaves no row behind.
        const int rows = library.count("realtime_sentences");
        EXPECT_ERROR(messageTooLarge, store->accept(sentence));
        EXPECT_EQ(library.count("realtime_sentences"), rows);
    };
    // A quotation mark takes two bytes once escaped in JSON, so these 20,000 characters need at
    // least 40,000 bytes as a payload.
    refused(said(origin, 0, std::string(20'000, '"')));

    store->accept(said(origin, 0, "一"));
    // Moves the one stored row to version 100, so the changed text below would have to become
    // version 101.
    library.sql("UPDATE realtime_sentences SET version=100");
    refused(said(origin, 0, "二"));

    // One huge row uses up the room for the job's payloads. Version 1 of sentence 0 is free for it
    // because the real row was moved to version 100.
    library.sql("INSERT INTO realtime_sentences VALUES(?,0,1,zeroblob(2097000))", {origin.jobID});
    refused(said(origin, 1, "二"));

    library.sql("DELETE FROM realtime_sentences WHERE version=1");
    // Fills up the number of rows instead of their size: 9,999 rows of one byte join the one left
    // at version 100, which makes 10,000. The negative versions cannot collide with that row.
    library.sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<9999) "
                "INSERT INTO realtime_sentences SELECT ?,0,-i,x'00' FROM n",
                {origin.jobID});
    refused(said(origin, 1, "二"));
}

TEST_F(RealtimeTranscriptionStoreTest, TakesLateSentencesOnlyWhileTheSavedRecordingIsThere) {
    const auto recording = library.add();
    const auto origin = registerJob(recording.id);
    const auto asset = library->asset(recording.id);
    // Ties the job to the saved recording by writing the binding straight into its row, with the
    // fingerprint and metadata the library holds now.
    library.sql("UPDATE realtime_jobs SET binding=?",
                {Blob{encodeJson(RealtimeSourceBinding{recording.id, asset.fingerprint, asset.metadata})}});
    EXPECT_TRUE(store->accept(said(origin, 0, "一")).document.sourceBinding);

    // With the recording gone, sentences and progress are refused, but the job can still be ended;
    // its document then comes without the binding.
    library->softDelete(recording.id);
    EXPECT_ERROR(conflict, store->accept(said(origin, 1, "二")));
    EXPECT_ERROR(conflict, store->progress(origin, 1, 1, 1, 1));
    EXPECT_FALSE(store->finish(origin, Phase::interrupted, Gap::network).document.sourceBinding);
    // Unlike a completed job, an interrupted one does become cancelled. The gap recorded first is
    // kept, so network is not overwritten by cancelled.
    const auto ended = store->cancel(origin.jobID);
    EXPECT_EQ(std::pair(ended.phase, ended.document.gap), std::pair(Phase::cancelled, std::optional(Gap::network)));
}

TEST_F(RealtimeTranscriptionStoreTest, LeavesAJobThatAnotherStoreRunsAlone) {
    const auto origin = registerJob(id);
    RealtimeTranscriptionStore other(library.shared(), providers);
    // Neither store may take a running job for one left behind by a crash, whether it runs the job
    // itself or sees it run elsewhere.
    EXPECT_EQ(other.recover() + store->recover(), 0);
    EXPECT_ERROR(busy, other.cancel(origin.jobID));
    EXPECT_ERROR(conflict, other.finish(origin, Phase::failed));
    EXPECT_ERROR(busy, other.registerJob(providers->lease(ProviderPurpose::realtime), id, Uuid::random()));
    // The store that registered the job can still cancel it after all the refused attempts of the
    // other one.
    EXPECT_EQ(store->cancel(origin.jobID).document.gap, Gap::cancelled);
}

TEST_F(RealtimeTranscriptionStoreTest, AKilledProcessKeepsItsFinalSentences) {
    library.expectKilled(transcribeUntilKilled);
    relaunch();
    // The first call closes the abandoned job as interrupted; the second finds nothing left, so
    // recovering twice is harmless.
    EXPECT_EQ(store->recover(), 1);
    EXPECT_EQ(store->recover(), 0);

    const auto document = realtimeDocuments(*library, killedCapture).at(0);
    // The unfinished sentence is lost with the process. The expected value borrows the document's
    // own origin, as the original one was known only to the killed process.
    EXPECT_THAT(document.sentences, ElementsAre(said(document.origin, 0, "留下")));
    EXPECT_EQ(document.gap, Gap::recovery);
    EXPECT_EQ(store->snapshot(document.origin.jobID).phase, Phase::interrupted);
    EXPECT_EQ(library.count("provider_live_pins"), 0);
}

TEST_F(RealtimeTranscriptionStoreTest, ARowThatContradictsItselfIsNotRead) {
    // Each round damages one fresh, valid transcript in one respect, such as one more frame pulled
    // than accepted, so a failure can be traced to the value printed with it.
    for (const std::string damage :
         {"profile='other'", "gap=9", "pulled_frames=accepted_frames+1", "phase='lost'", "task_id='x'", "run_id=id"}) {
        const auto recording = library.add();
        saveLiveTranscript(*library, recording.id, {{"一"}});
        library.sql("UPDATE realtime_jobs SET " + damage + " WHERE session_id=?", {recording.id});
        EXPECT_ERROR(unavailable, realtimeDocuments(*library, recording.id)) << damage;
    }
    // No job was registered under this id here, and that gives the same error as a damaged row.
    EXPECT_ERROR(unavailable, store->snapshot(id));
}

TEST_F(RealtimeTranscriptionStoreTest, TheListHoldsOnlyTheWantedSentencesAndTheSearchReadsTheNewestFinalTexts) {
    const auto recording = library.add();
    const auto damaged = library.add();
    const auto silent = library.add();
    const std::vector ids{recording.id, damaged.id, silent.id};
    saveLiveTranscript(*library, damaged.id, {{"一"}});
    saveLiveTranscript(*library, silent.id, {});
    library.sql("UPDATE realtime_jobs SET profile='other' WHERE session_id=?", {damaged.id});
    // Takes the documents by value, so clearing the sentences leaves the caller's list whole for
    // the second comparison.
    const auto outlined = [](std::vector<RealtimeDocument> documents) {
        for (auto& document : documents)
            document.sentences.clear();
        return documents;
    };
    const auto expectListed = [&] {
        const auto whole = realtimeDocuments(*library, recording.id);
        auto listed = listedRealtime(*library, ids, std::nullopt);
        // Three ids are asked for and the damaged one is left out instead of failing the list. The
        // size is checked first because the lookups by index below could add entries.
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_FALSE(listed[silent.id].hasText);
        EXPECT_EQ(listed[recording.id].documents, outlined(whole));
        EXPECT_TRUE(listed[recording.id].hasText);
        EXPECT_FALSE(listed[recording.id].whole);
        // Naming a recording as wanted loads its sentences and marks it whole; without that the
        // list tells only whether there is text.
        listed = listedRealtime(*library, ids, recording.id);
        EXPECT_EQ(listed[recording.id].documents, whole);
        EXPECT_TRUE(listed[recording.id].whole);
    };

    saveLiveTranscript(*library, recording.id, {{"一"}, {"二"}});
    const auto origin = registerJob(recording.id);
    // Both texts go to sentence 0 of the same job, so the second becomes its newest version and
    // the search below finds 四 but not 三.
    for (const auto* text : {"三", "四"}) {
        store->accept(said(origin, 0, text));
        expectListed();
    }
    EXPECT_THAT(realtimeTexts(*library, ids), ElementsAre(Pair(recording.id, ElementsAre("一", "二", "四"))));
    // Moving the recording to the deleted ones must not change what the list says about its
    // transcripts.
    library->softDelete(recording.id);
    expectListed();

    // A sentence whose newest version is no JSON has no text, and the others are still read.
    library.sql("UPDATE realtime_sentences SET payload=X'7B22' WHERE job_id=? AND version=2", {origin.jobID});
    EXPECT_THAT(realtimeTexts(*library, ids), ElementsAre(Pair(recording.id, ElementsAre("一", "二", ""))));
}

} // namespace
} // namespace orvane
