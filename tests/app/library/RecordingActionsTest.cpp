/*
 * Runs rename, favourite, trash, restore and erase through RecordingActions on a real library
 * holding four recordings, and checks the list, the selection and the notice that result. A
 * request may raise a prompt, the prompt is answered, and the app is waited for until it is at
 * rest before anything is read. Failures are brought about in the database itself, by triggers and
 * a page limit, or by a fault armed in the library.
 */
#include "local/library/LocalLibrary.h"
#include "local/library/RecordingDeletion.h"
#include "platform/database/DatabaseQueue.h"
#include "support/app/TestApp.h"

namespace orvane {
namespace {

using namespace test;
using Action = RecordingRequest::Action;
using testing::ElementsAre;
using testing::IsEmpty;

struct RecordingActionsTest : testing::Test {
    // The result is read after the app is at rest, when the rename has been carried out or
    // refused.
    bool rename(Uuid id, std::string title) {
        const auto renamed = actions.rename(id, std::move(title));
        app.waitUntilAtRest();
        return renamed.get();
    }

    // The ASSERT leaves this helper alone, so a test runs on after a missing prompt, though it is
    // marked as failed.
    void confirm() {
        ASSERT_TRUE(actions.recordingPrompt());
        actions.answerPrompt(true);
        app.waitUntilAtRest();
    }

    // A single id goes through the request for one recording, several through the request for the
    // selection. That second request takes no ids, so the list selection has to be set first.
    void trash(const std::set<Uuid>& ids) {
        browser.setListSelection(ids);
        if (ids.size() == 1)
            actions.requestRecordingAction(Action::trash, *ids.begin());
        else
            actions.requestSelectedAction(Action::trash);
        confirm();
    }

    // Waits for a selected row, so it needs at least one deleted recording: with none it would
    // time out and fail.
    void showDeleted() {
        browser.setShowDeleted(true);
        ASSERT_TRUE(waitUntil([&] { return browser.selectedID().has_value(); }));
    }

    // From here on an UPDATE of a recording is aborted with an error, while reading the list still
    // works.
    void refuseWrites() {
        app->session.library()->database().write([](SQLiteDatabase& db) {
            db.execute("CREATE TRIGGER refuse BEFORE UPDATE ON recordings BEGIN SELECT RAISE(ABORT, 'no'); END");
        });
    }

    TestApp app;
    LibraryBrowser& browser = app->browser;
    RecordingActions& actions = app->recordingActions;
    // The newest is listed first, so adding d, c, b, a gives the list a, b, c, d that the tests
    // count on.
    const Uuid d = app.addRecording("d"), c = app.addRecording("c"), b = app.addRecording("b"),
               a = app.addRecording("a");
};

TEST_F(RecordingActionsTest, RenamesOnlyTheRecordingThatTheEditBeganWith) {
    browser.select(b);
    // A rename of a recording that is not selected is refused without a notice, while a blank
    // title for the selected one is refused with one.
    EXPECT_FALSE(rename(a, "wrong"));
    EXPECT_EQ(app->notice.text(), std::nullopt);
    EXPECT_FALSE(rename(b, "  "));
    EXPECT_EQ(app->notice.text(), "重命名失败，标题需为 1–500 个有效字符");
    EXPECT_TRUE(rename(b, " 周会 "));
    EXPECT_THAT(app.visibleTitles(), ElementsAre("a", "周会", "c", "d"));
}

TEST_F(RecordingActionsTest, UnmarkingTheSelectedFavouriteMovesOnToTheNext) {
    actions.setFavorite(true, {b, c});
    actions.setFavorite(true, {d}); // Refused: the first is still running.
    app.waitUntilAtRest();
    browser.showFavorites(true);
    actions.setFavorite(true, {a}); // Refused: it is hidden.
    actions.setFavorite(false, {b});
    app.waitUntilAtRest();
    // Of the favourites b and c, b was unmarked and so left the filtered list. That c stands alone
    // also shows that d and a were never marked.
    EXPECT_THAT(app.visibleTitles(), ElementsAre("c"));
    EXPECT_EQ(browser.selectedID(), c);
}

TEST_F(RecordingActionsTest, TrashSelectsTheRowThatMovesUpAndTheLastTrashCanBeUndone) {
    trash({b});
    // In a, b, c, d the row after b is c. When c and d go as well, nothing follows them, and the
    // selection falls back to a.
    EXPECT_EQ(browser.selectedID(), c);
    trash({c, d});
    EXPECT_EQ(browser.selectedID(), a);
    EXPECT_EQ(browser.deletedCount(), 3);

    // The query hides c and d, so the undo has to clear it for them to be seen. Only the last
    // trash, {c, d}, comes back, and b stays deleted.
    browser.setQuery("a");
    app.run(browser.searched());
    actions.undoTrash();
    app.waitUntilAtRest();
    EXPECT_THAT(app.visibleTitles(), ElementsAre("a", "c", "d"));
    EXPECT_EQ(browser.selectedID(), c);
    EXPECT_THAT(actions.lastTrash(), IsEmpty());
}

TEST_F(RecordingActionsTest, ADeclinedOrOutdatedRequestDoesNothing) {
    actions.requestRecordingAction(Action::trash, a);
    actions.answerPrompt(false);
    actions.requestRecordingAction(Action::trash, a);
    // Moving the selection while the question is open makes it outdated, so the yes that follows
    // must not trash a.
    browser.select(b);
    confirm();
    browser.selectAll({a, b});
    // Neither request fits the view of all recordings: erasing, and an action on the whole of the
    // trash, raise no prompt here.
    actions.requestSelectedAction(Action::erase);
    actions.requestTrashBatch(Action::trash);
    EXPECT_FALSE(actions.recordingPrompt());
    EXPECT_THAT(app.visibleTitles(), ElementsAre("a", "b", "c", "d"));
}

TEST_F(RecordingActionsTest, RestoringReturnsToTheLibraryWithTheRecordingSelected) {
    trash({b, c, d});
    showDeleted();
    EXPECT_THAT(actions.lastTrash(), IsEmpty());
    actions.requestRecordingAction(Action::restore, c);
    app.waitUntilAtRest();
    EXPECT_THAT(app.visibleTitles(), ElementsAre("a", "c"));
    EXPECT_EQ(browser.selectedID(), c);

    // Restoring c led back to the library, so the deleted view is opened anew. The batch takes b
    // as well as the selected d, and the selection stays on d.
    showDeleted();
    browser.select(d);
    actions.requestTrashBatch(Action::restore);
    confirm();
    EXPECT_THAT(app.visibleTitles(), ElementsAre("a", "b", "c", "d"));
    EXPECT_EQ(browser.selectedID(), d);
    EXPECT_EQ(browser.deletedCount(), 0);
}

// A restored recording is 不共享 whatever it was: a restore that asks says so in its question, and one that does not,
// of one recording or an undone move to 最近删除, says so as it is done.
TEST_F(RecordingActionsTest, EveryRestoreSaysThatSharingIsNotRestored) {
    const std::string unshared = "原有的 Agent 共享授权不会恢复。";
    trash({b, c});
    actions.undoTrash();
    app.waitUntilAtRest();
    EXPECT_EQ(app->notice.text(), "「b」、「c」已回到所有录音，" + unshared);

    trash({b, c, d});
    showDeleted();
    actions.requestRecordingAction(Action::restore, c);
    app.waitUntilAtRest();
    EXPECT_EQ(app->notice.text(), "「c」已回到所有录音，" + unshared);

    showDeleted();
    browser.selectAll({b, d});
    actions.requestSelectedAction(Action::restore);
    confirm();
    EXPECT_THAT(app.visibleTitles(), ElementsAre("a", "b", "c", "d"));
    // The batch asked before it restored, so no notice follows, and the one about c from the step
    // before is gone too.
    EXPECT_EQ(app->notice.text(), std::nullopt);
}

TEST_F(RecordingActionsTest, ErasingGoesOnPastARecordingThatIsBusyAndNamesIt) {
    trash({a, b, c});
    showDeleted();
    // A capture journal under b's id makes b count as busy. Of the three in the trash, a and c are
    // erased, hence 2 in the notice.
    replaceFile(app->session.library()->root() / "CaptureJournals" / (b.string() + ".json"), "{}");
    actions.requestTrashBatch(Action::erase);
    confirm();
    EXPECT_EQ(app->notice.text(), "已彻底删除 2 条，“b”仍有任务或文件已变更，未删除。");
    EXPECT_THAT(app.visibleTitles(), ElementsAre("b"));
    EXPECT_EQ(browser.deletedCount(), 1);

    actions.requestRecordingAction(Action::erase, b);
    confirm();
    EXPECT_EQ(app->notice.text(), "录音仍有任务或片段待处理，请结束任务或重新打开资料库后再试。");
    EXPECT_EQ(browser.selectedID(), b);
}

TEST_F(RecordingActionsTest, AFailureSaysSoAndLeavesListSelectionAndUndoAsTheyWere) {
    trash({d});
    // One trash succeeds before writes are refused, so there is an undo that the failing steps
    // could wrongly replace or use up.
    refuseWrites();
    trash({a, b});
    EXPECT_EQ(app->notice.text(), "无法移到最近删除，音频文件保留");
    actions.setFavorite(true, {a});
    app.waitUntilAtRest();
    EXPECT_EQ(app->notice.text(), "未能更新收藏，请重试。");
    actions.undoTrash();
    app.waitUntilAtRest();
    EXPECT_EQ(app->notice.text(), "无法撤销，请在最近删除中检查录音。");
    EXPECT_THAT(app.visibleTitles(), ElementsAre("a", "b", "c"));
    EXPECT_EQ(browser.batchIDs(), (std::set{a, b}));
    // Still the first trash, of d alone: the failed trash of a and b did not take its place, and
    // the failed undo did not clear it.
    EXPECT_EQ(actions.lastTrash().size(), 1u);
}

TEST_F(RecordingActionsTest, AWriteThatTheDiskHasNoRoomForSaysSo) {
    // The trigger adds 1 << 20 = 1,048,576 bytes after an update. SQLite does not set
    // max_page_count below the present size, so a limit of 1 stops the file from growing at all.
    const auto& library = app->session.library();
    // Each change of a recording takes more room than the database may grow by: SQLite calls that a full disk.
    library->database().write([](SQLiteDatabase& db) {
        // The limit comes last: the schema's own page may have no room left for the trigger.
        db.execute(
            "CREATE TABLE filler (bytes);"
            "CREATE TRIGGER fill AFTER UPDATE ON recordings BEGIN INSERT INTO filler VALUES (zeroblob(1 << 20)); "
            "END; PRAGMA max_page_count = 1");
    });
    browser.select(b);
    EXPECT_FALSE(rename(b, "周会"));
    EXPECT_EQ(app->notice.text(), "重命名失败，磁盘空间不足");
    // The page limit stays, but without the trigger an update no longer needs the extra megabyte,
    // and the trash below can go through.
    library->database().write([](SQLiteDatabase& db) { db.execute("DROP TRIGGER fill"); });

    trash({b});
    showDeleted();
    // The deletion's folder in Quarantine cannot be made.
    library->faults().arm(DeletionFault::afterIntent, [] {
        // A write to /dev/full fails with ENOSPC, which gives the fault a real disk-full error as
        // its cause.
        failingAs(LocalLibraryError::storeUnavailable, [] { FileDescriptor::open("/dev/full", O_WRONLY).write("x"); });
    });
    actions.requestRecordingAction(Action::erase, b);
    confirm();
    EXPECT_EQ(app->notice.text(), "磁盘空间不足，未能彻底删除。请释放空间后再试。");
    EXPECT_THAT(app.visibleTitles(), ElementsAre("b"));
}

// The line is taken by value because a coroutine keeps its own copy of such a parameter, while a
// reference to the caller's temporary could dangle.
Task<std::optional<std::string>> say(std::string line) {
    co_return line;
}

TEST_F(RecordingActionsTest, FollowUpsAddTheirLinesToTheNotice) {
    for (const auto* line : {"one", "two"})
        actions.addFollowUp([=](Action) { return say(line); });
    trash({a});
    // The lines stand in the order in which the follow-ups were added, parted by a line break.
    EXPECT_EQ(app->notice.text(), "one\ntwo");
}

} // namespace
} // namespace orvane
