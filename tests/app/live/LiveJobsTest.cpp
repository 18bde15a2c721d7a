/*
 * Saves live transcripts, changes their job rows directly in the database and launches again, to
 * see what the launch recovers and lists. One job is left looking as if it still ran; the other
 * gets a different profile.
 */
#include "platform/database/DatabaseQueue.h"
#include "support/app/TestApp.h"
#include "support/local/TestLiveTranscript.h"

namespace orvane {
namespace {

using namespace test;
using testing::ElementsAre;

// `assignments` becomes part of the SQL text, so the caller writes its own quotes; the recording's
// id alone is bound.
void changeJobs(TestApp& app, const std::string& assignments, const Uuid& recording) {
    app->session.library()->database().write([&](SQLiteDatabase& db) {
        db.run("UPDATE realtime_jobs SET " + assignments + " WHERE session_id=?", {recording});
    });
}

TEST(LiveJobsTest, ALaunchListsLiveTranscriptsAndInterruptsWhatWasLeftRunning) {
    TestApp app;
    EXPECT_EQ(app->liveJobs.recovered(), 0);
    const auto running = app.addRecording("中断");
    const auto damaged = app.addRecording("损坏");
    auto document = saveLiveTranscript(*app->session.library(), running, {{"预算已经批准。", 0, 0.05}});
    saveLiveTranscript(*app->session.library(), damaged, {{"预算不够。"}});
    // Pointing active_run at the row's own run_id leaves the job in the middle of a run, which is
    // the one that recovered() counts.
    changeJobs(app, "phase='streaming',active_run=run_id", running);
    changeJobs(app, "profile='other'", damaged);

    app.launch();
    EXPECT_EQ(app->liveJobs.recovered(), 1);
    EXPECT_THAT(app.visibleTitles(), ElementsAre("损坏", "中断"));
    app->browser.setQuery("预算");
    app.run(app->browser.searched());
    // Both texts hold the query, but the one whose job has the changed profile is not found,
    // although its recording stays listed.
    ASSERT_THAT(app.visibleTitles(), ElementsAre("中断"));
    app.run(app->liveTranscripts.settled());
    // The sentences come back as they were saved; the interrupted run shows only as a recovery
    // gap.
    document.gap = RealtimeGapReason::recovery;
    EXPECT_THAT(app->browser.visibleItems()[0]->recording.realtimeTranscript, ElementsAre(document));
}

} // namespace
} // namespace orvane
