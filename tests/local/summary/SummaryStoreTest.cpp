/*
 * Follows summary jobs through interruption, failure and resumption, checking both what the store
 * reports and what its tables hold. Two tests publish a text slightly too long for one unit, which
 * gives a job two extractions and a merge. One job is cut off by killing the process that runs it
 * and then recovered from a reopened library; the other is failed and resumed after both
 * extractions came back empty. The last test works on the job row directly.
 */
#include "local/summary/SummaryStore.h"

#include "base/Json.h"
#include "core/summary/SummaryProtocol.h"
#include "local/providers/ProviderSettingsStore.h"
#include "local/summary/SummaryJobRows.h"
#include "local/summary/SummarySources.h"
#include "platform/database/DatabaseQueue.h"
#include "support/base/Testing.h"
#include "support/local/TestLibrary.h"
#include "support/local/TestProviderSettings.h"
#include "support/local/TestTranscripts.h"

#include <csignal>

namespace orvane::test {
namespace {

using testing::ElementsAre;

// Sends the first of two extractions, and dies while the second is on its way.
void summariseUntilKilled(const std::shared_ptr<LocalLibrary>& library) {
    ProviderSettingsStore providers(*library, std::make_shared<MemoryCredentialStore>());
    saveProvider(providers, compatibleFields(ProviderPurpose::summary));
    // Only the library is passed in, so the recording is looked up; the caller has added exactly
    // one.
    const Uuid recordingID = library->items(false).at(0).id;
    const auto seen = SummarySources::preview(*library, recordingID, SummarySourceKind::post, {});
    SummaryStore store(library, providers);
    auto run = store.start(SummarySources::manifest(*library, seen, std::nullopt, {}),
                           providers.lease(ProviderPurpose::summary), {});
    const SummaryStage first = run.claim({}).value();
    const Json item{{"kind", "decision"},
                    {"text", "周六举行读书会"},
                    {"owner", nullptr},
                    {"date", nullptr},
                    {"references", {{{"id", first.inputs.at(0)}, {"quote", "读书会决定周六举行"}}}}};
    const Json message{{"role", "assistant"}, {"content", writeJson({{"items", Json::array({item})}})}};
    const Json reply{{"choices", {{{"finish_reason", "stop"}, {"message", message}}}},
                     {"usage", {{"prompt_tokens", 9}, {"completion_tokens", 9}, {"total_tokens", 18}}}};
    run.commit(SummaryProtocol::decode(writeJson(reply), first, run.job().manifest, {}, 4096));
    // The second stage is claimed and never committed, so the job is left with one result and one
    // stage under way.
    run.claim({});
    // SIGKILL cannot be caught, so no destructor runs and the run has no chance to close its job
    // in an orderly way.
    std::raise(SIGKILL);
}

TEST(SummaryStoreTest, AKilledRunLeavesItsJobInterruptedWithTheStagesItFinished) {
    TestLibrary library;
    const auto recording = library.add();
    std::string text;
    // The sentence is 17 characters, or 51 bytes, so the text ends at most 50 bytes past the
    // bound: more than one unit holds, little enough for two. It also contains the quote that the
    // canned answer cites.
    while (std::ssize(text) < SummaryManifest::maximumUnitBytes + 100)
        text += "读书会决定周六举行，小林准备书单。";
    publishTranscript(*library, recording.id, {{text, 0, 10}});

    library.expectKilled(summariseUntilKilled);
    library.reopen();
    // No provider is saved here, since recovering, reading and cancelling a job need no lease.
    ProviderSettingsStore providers(*library, std::make_shared<MemoryCredentialStore>());
    SummaryStore store(library.shared(), providers);
    // The count is of jobs found abandoned. The second call returns 0 because the first has
    // already marked this one interrupted.
    EXPECT_EQ(store.recover(), 1);
    EXPECT_EQ(store.recover(), 0);

    const auto unfinished = store.unfinishedJobs();
    ASSERT_THAT(unfinished, ElementsAre(testing::Field(&SummaryUnfinishedJob::recordingID, recording.id)));
    const SummaryJob job = store.snapshot(unfinished[0].id);
    EXPECT_EQ(job.status, SummaryJobStatus::interrupted);
    // Two extractions and the merge that depends on them. Only the first was committed, so only
    // its id has a result.
    ASSERT_EQ(job.graph.size(), 3u);
    EXPECT_THAT(job.results, ElementsAre(testing::Key(job.graph[0].id)));
    // The dead run's hold on the job went with it.
    EXPECT_EQ(store.cancel(job.id).status, SummaryJobStatus::cancelled);
}

// Earlier builds sent a merge of extractions that found nothing, and refused its answer. Resumed, such a job sends
// nothing more: there is nothing to summarise, and nothing is left to resume.
TEST(SummaryStoreTest, AJobThatFoundNothingEndsWithoutSendingItsMerge) {
    TestLibrary library;
    const auto recording = library.add();
    std::string text;
    while (std::ssize(text) < SummaryManifest::maximumUnitBytes + 100)
        text += "谢谢大家。";
    publishTranscript(*library, recording.id, {{text, 0, 10}});
    ProviderSettingsStore providers(*library, std::make_shared<MemoryCredentialStore>());
    saveProvider(providers, compatibleFields(ProviderPurpose::summary));
    SummaryStore store(library.shared(), providers);
    const auto seen = SummarySources::preview(*library, recording.id, SummarySourceKind::post, {});
    auto run = store.start(SummarySources::manifest(*library, seen, std::nullopt, {}),
                           providers.lease(ProviderPurpose::summary), {});
    const Json message{{"role", "assistant"}, {"content", R"({"items":[]})"}};
    const Json nothing{{"choices", {{{"finish_reason", "stop"}, {"message", message}}}},
                       {"usage", {{"prompt_tokens", 9}, {"completion_tokens", 3}, {"total_tokens", 12}}}};
    // Both extractions are committed with no items, which leaves the merge as the only stage to
    // go.
    for (int extraction = 0; extraction < 2; ++extraction) {
        const auto stage = run.claim({}).value();
        run.commit(SummaryProtocol::decode(writeJson(nothing), stage, run.job().manifest, run.job().results, 4096));
    }
    // Puts the job in the state of one whose merge was sent without a usable answer: two
    // extractions and that merge make 3 requests.
    library.sql("UPDATE summary_stages SET state='unknown' WHERE stage_id='merge-1-0'");
    library.sql("UPDATE summary_jobs SET requests=3");
    const SummaryJobFailure failure{"总结服务出错（HTTP 500）"};
    // Failing the run ends its hold and stores the reason, so the job can be resumed under a new
    // run.
    run.fail(failure);

    const Uuid jobID = run.job().id;
    EXPECT_EQ(store.snapshot(jobID).failure, failure);
    auto resumed = store.resume(jobID, {});
    EXPECT_EQ(resumed.job().failure, std::nullopt) << "a job that runs again has not failed";
    // An empty claim alone could also mean that all stages are done; foundNothing tells the two
    // endings apart.
    EXPECT_EQ(resumed.claim({}), std::nullopt);
    EXPECT_TRUE(resumed.foundNothing());
    const SummaryJob job = store.snapshot(jobID);
    EXPECT_EQ(job.status, SummaryJobStatus::cancelled);
    // Still 3, which shows that resuming sent nothing. The results likewise hold the two
    // extractions and no merge.
    EXPECT_EQ(job.requestCount, 3);
    EXPECT_THAT(job.results, ElementsAre(testing::Key("map-0"), testing::Key("map-1")));
    EXPECT_THAT(store.unfinishedJobs(), testing::IsEmpty());
    // A job that has ended must not keep its provider settings pinned.
    EXPECT_THAT(library.sql("SELECT * FROM provider_summary_pins"), testing::IsEmpty());
}

// A job that has changed since it was read is not taken up again from what was read.
TEST(SummaryStoreTest, AJobResumesOnlyAtTheRevisionThatWasRead) {
    TestLibrary library;
    const Uuid jobID = Uuid::random();
    // The row starts out failed at revision 2, so 1 below stands for an outdated reading.
    library.sql("INSERT INTO summary_jobs VALUES(?1,?2,x'7b7d',x'7b7d','',1,'failed',?1,2,0,0)",
                {jobID, library.add().id});
    const Uuid runID = Uuid::random();
    // Both calls share one write. The refused one must leave the row untouched, or the second
    // would no longer find revision 2.
    library->database().write([&](SQLiteDatabase& db) {
        EXPECT_ERROR(SummaryError::conflict, SummaryJobRows::reopen(db, jobID, 1, runID));
        SummaryJobRows::reopen(db, jobID, 2, runID);
    });
    const auto row = library.sql("SELECT status,run_id FROM summary_jobs").at(0);
    EXPECT_EQ(row.get<std::string>("status"), "running");
    EXPECT_EQ(row.get<Uuid>("run_id"), runID);
}

} // namespace
} // namespace orvane::test
