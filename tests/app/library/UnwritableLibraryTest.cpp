/*
 * Makes the library's folder refuse writes in real ways, by a full disk, a read-only mount or
 * bind, or a lock held by a second SQLite connection, and checks that the message shown names that
 * cause. Each test puts the obstacle in place, tries imports, renames, moves, erasures, captures
 * or saves, and waits for the app to settle before reading the text. A disk is remounted read-only
 * with the app closed, whereas binds and locks are laid while it runs.
 */
#include "app/Admission.h"
#include "app/Notice.h"
#include "app/capture/CaptureTexts.h"
#include "app/providers/DraftEdits.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/app/TestApp.h"
#include "support/core/TestProviders.h"
#include "support/platform/PrivateKeyring.h"
#include "support/platform/PrivateSoundServer.h"
#include "support/platform/SmallDisk.h"

namespace orvane {
namespace {

using namespace test;

// The library on a disk of its own, which can really run full or be mounted read-only, as a home can be.
struct UnwritableLibrary : testing::Test {
    // The launch waits for the constructor body, when the disk already lies over the library
    // folder. Launched earlier, the app would open its files beneath the mount.
    UnwritableLibrary() { app.launch(); }
    // Quits before the members are destroyed. They go in reverse order, the disk before the app,
    // so a running app would lose the disk under its open files.
    ~UnwritableLibrary() override { app.quit(); }

    std::string notice() { return app->notice.text().value_or(""); }
    void import(const std::string& title) {
        app->audioImport.importAudio({app.soundFile(title)});
        app.waitUntilAtRest();
    }

    const PrivateSoundServer sound;
    // Declared before the disk, which takes its mount point from the app's services.
    TestApp app{TestApp::Launch::later};
    const SmallDisk disk{app.services.libraryFolder};
};

TEST_F(UnwritableLibrary, AFullDiskIsNamedInTheImportSummary) {
    disk.fill();
    import("一");
    EXPECT_EQ(notice(), "已导入 0 条，1 个文件导入失败：磁盘空间不足。原文件未修改。");
    EXPECT_TRUE(app.visibleTitles().empty());
}

// Each file that an import keeps out of a library held by another program, or laid under a read-only bind, is listed
// with that cause, and the summary names it.
TEST_F(UnwritableLibrary, AnImportIntoAHeldOrReadOnlyLibraryNamesTheCauseForEachFile) {
    // Tries one import and expects the same cause twice: within the summary and as the reason
    // listed for the file.
    const auto keptOut = [&](const std::string& cause) {
        import("一");
        EXPECT_EQ(notice(), "已导入 0 条，1 个文件导入失败：" + cause + "。原文件未修改。");
        EXPECT_THAT(app->audioImport.failures(), testing::ElementsAre(testing::Field(&ImportFailure::reason, cause)));
    };
    {
        SQLiteDatabase holder(app.services.libraryFolder / "library.sqlite", SQLiteDatabase::Access::readWrite);
        // Takes the lock at once instead of at a first write, so the import is sure to find the
        // library held.
        holder.execute("BEGIN EXCLUSIVE");
        keptOut("资料库正被其他程序使用");
        holder.execute("ROLLBACK");
    }
    {
        const ReadOnlyBind bound(app.services.libraryFolder);
        keptOut("资料库所在位置只读");
    }
    EXPECT_TRUE(app.visibleTitles().empty());
}

TEST_F(UnwritableLibrary, AReadOnlyHomeSaysThatNothingCanBeSavedWhereverAChangeIsTried) {
    const auto id = app.addRecording("会议");
    // Linux refuses to remount a file system read-only while a file on it is open for writing, so
    // the app has to quit first.
    app.quit();
    disk.setReadOnly(true);
    app.launch();
    EXPECT_EQ(notice(), unwritableLibraryNotice);
    EXPECT_THAT(app.visibleTitles(), testing::ElementsAre("会议")) << "what is saved can still be read";

    // Selected first, since a rename is turned away without a word when its recording is not the
    // selected one.
    app->browser.select(id);
    const auto renamed = app->recordingActions.rename(id, "周会");
    app.waitUntilAtRest();
    EXPECT_FALSE(renamed.get());
    EXPECT_EQ(notice(), "重命名失败，资料库所在位置只读");

    import("二");
    EXPECT_EQ(notice(), "已导入 0 条，1 个文件导入失败：资料库所在位置只读。原文件未修改。");
    EXPECT_EQ(app->transcription.notice().value_or(""), unwritableLibraryNotice);
}

TEST_F(UnwritableLibrary, MovingToOrFromRecentlyDeletedAndFavouritesNameAFullOrReadOnlyDisk) {
    using enum RecordingRequest::Action;
    // One recording stays in the list and one goes to the trash while writing still works, so that
    // both a trash and a restore can be tried later.
    const auto kept = app.addRecording("留下");
    const auto trashed = app.addRecording("删掉");
    app->browser.select(trashed);
    app->recordingActions.requestRecordingAction(trash, trashed);
    app->recordingActions.answerPrompt(true);
    app.waitUntilAtRest();
    // Tries a trash, a favourite and a restore, all of which must fail. Since they change nothing,
    // the same two recordings serve again for the second cause.
    const auto tryEach = [&](const std::string& cause) {
        SCOPED_TRACE(cause);
        app->browser.setShowDeleted(false);
        // The list follows the switch of view only after a while. Finding 留下 alone in it also
        // shows that the earlier failed restore left 删掉 in the trash.
        ASSERT_TRUE(waitUntil([&] { return app.visibleTitles() == std::vector<std::string>{"留下"}; }));
        app->browser.select(kept);
        app->recordingActions.requestRecordingAction(trash, kept);
        app->recordingActions.answerPrompt(true);
        app.waitUntilAtRest();
        EXPECT_EQ(notice(), "无法移到最近删除，" + cause + "，音频文件保留");
        app->recordingActions.setFavorite(true, {kept});
        app.waitUntilAtRest();
        EXPECT_EQ(notice(), "未能更新收藏，" + cause + "。");

        app->browser.setShowDeleted(true);
        // Waits until the deleted view has selected its one recording, which the restore is then
        // asked for.
        ASSERT_TRUE(waitUntil([&] { return app->browser.selectedID() == trashed; }));
        app->recordingActions.requestRecordingAction(restore, trashed);
        app.waitUntilAtRest();
        EXPECT_EQ(notice(), "恢复失败，" + cause + "，音频文件保留");
    };

    disk.fill();
    tryEach("磁盘空间不足");
    disk.free();
    app.quit();
    disk.setReadOnly(true);
    app.launch();
    tryEach("资料库所在位置只读");
}

TEST_F(UnwritableLibrary, AnUndoOfAMoveToRecentlyDeletedOnAFullDiskNamesIt) {
    const auto id = app.addRecording("会议");
    app->browser.select(id);
    app->recordingActions.requestRecordingAction(RecordingRequest::Action::trash, id);
    app->recordingActions.answerPrompt(true);
    app.waitUntilAtRest();
    ASSERT_TRUE(app.visibleTitles().empty());
    disk.fill();
    app->recordingActions.undoTrash();
    app.waitUntilAtRest();
    EXPECT_EQ(notice(), "无法撤销，磁盘空间不足，请在最近删除中检查录音。");
    // The failed undo keeps the trash it was to take back, so the same call succeeds once there is
    // room.
    disk.free();
    app->recordingActions.undoTrash();
    app.waitUntilAtRest();
    EXPECT_THAT(app.visibleTitles(), testing::ElementsAre("会议"));
}

TEST_F(UnwritableLibrary, ARecordingOrAnErasureOnAReadOnlyHomeNamesItAndNothingElse) {
    const auto id = app.addRecording("旧会议");
    app->browser.select(id);
    app->recordingActions.requestRecordingAction(RecordingRequest::Action::trash, id);
    app->recordingActions.answerPrompt(true);
    app.waitUntilAtRest();
    // The trash has to be saved before the disk turns read-only, as the erasure at the end needs a
    // deleted recording.
    app.quit();
    disk.resize("3g"); // room enough to record, which a tmpfs only takes once it is written
    disk.setReadOnly(true);
    app.launch();

    for (const auto mode : {CaptureSourceMode::microphone, CaptureSourceMode::both}) {
        SCOPED_TRACE(rawValue(mode));
        // Clears what the launch or the mode before has left in the notice.
        app->notice.clear();
        auto& flow = app->capture;
        flow.setCaptureSourceMode(mode);
        flow.startCapture();
        ASSERT_TRUE(waitUntil([&] {
            // The pick is repeated on each poll, so the test need not know when the picker is
            // ready for it. The wait also lasts until the capture is no longer active, so that the
            // next mode starts from rest.
            flow.sourcePicker().pick(std::nullopt);
            return flow.controller().snapshot().interruption.has_value() && !captureActive(app.facts());
        }));
        EXPECT_EQ(interruptionLabel(flow.controller().snapshot()), unwritableLibraryNotice);
    }

    app->browser.setShowDeleted(true);
    ASSERT_TRUE(waitUntil([&] { return app->browser.selectedID() == id; }));
    app->recordingActions.requestRecordingAction(RecordingRequest::Action::erase, id);
    app->recordingActions.answerPrompt(true);
    app.waitUntilAtRest();
    EXPECT_EQ(notice(), "资料库所在位置只读，未能彻底删除。");
    // The refused erasure leaves the recording in the trash and still selected.
    EXPECT_EQ(app->browser.selectedID(), id);
}

// The provider settings live in the library: a save that cannot reach it keeps the draft and says why.
TEST_F(UnwritableLibrary, ASaveOfTheProviderSettingsNamesAReadOnlyOrHeldLibrary) {
    const PrivateKeyring keyring;
    // Fills in a whole draft, saves it and returns the notice's message. The save must fail and
    // the draft stay dirty, so the next call meets the same state whatever kept the last one out.
    const auto save = [&] {
        app->settings.configure(ProviderPurpose::summary);
        app->settings.update([](ProviderDraft& draft) { draft.fields = compatibleFields(ProviderPurpose::summary); });
        app->settings.setEditingSecret("sk-very-secret");
        const auto saved = app->settings.save();
        // Waits for the providers to be idle as well as for the save to settle, because the notice
        // read below is theirs.
        EXPECT_TRUE(waitUntil([&] { return saved.isSettled() && !app->providers.isBusy(); }));
        EXPECT_FALSE(saved.get());
        EXPECT_TRUE(app->settings.dirty());
        return app->providers.notice() ? app->providers.notice()->message() : "";
    };
    {
        SQLiteDatabase holder(app.services.libraryFolder / "library.sqlite", SQLiteDatabase::Access::readWrite);
        holder.execute("BEGIN EXCLUSIVE");
        EXPECT_EQ(save(), "保存未完成，草稿已保留，资料库正被其他程序使用");
        holder.execute("ROLLBACK");
    }
    {
        const ReadOnlyBind bound(app.services.libraryFolder);
        EXPECT_EQ(save(), "保存未完成，草稿已保留，资料库所在位置只读") << "a read-only bind mount";
    }
    app.quit();
    disk.setReadOnly(true);
    app.launch();
    EXPECT_EQ(save(), "保存未完成，草稿已保留，资料库所在位置只读");
}

// Reads that meet the library held by another program say so after their own words.
TEST_F(UnwritableLibrary, AListThatCannotBeReadForAHeldLibraryNamesIt) {
    app.addRecording("会议");
    SQLiteDatabase holder(app.services.libraryFolder / "library.sqlite", SQLiteDatabase::Access::readWrite);
    holder.execute("BEGIN EXCLUSIVE");
    app->browser.requestRefresh();
    // The refresh is asked for without anything to wait on, so the notice itself is polled.
    EXPECT_TRUE(waitUntil([&] { return notice() == "资料库读取失败，请重新打开资料库。资料库正被其他程序使用。"; }))
        << notice();
    holder.execute("ROLLBACK");
}

// A capture whose save meets the library held by another program names that after its own words.
TEST_F(UnwritableLibrary, ACaptureSavedOnAHeldLibraryNamesIt) {
    disk.resize("3g"); // room enough to record
    auto& flow = app->capture;
    flow.setCaptureSourceMode(CaptureSourceMode::microphone);
    flow.startCapture();
    ASSERT_TRUE(waitUntil([&] {
        flow.sourcePicker().pick(std::nullopt);
        // Waits for the first frames, so that stopping has something to save.
        return flow.controller().snapshot().status == CaptureStatus::recording &&
               flow.controller().snapshot().frames > 0;
    })) << interruptionLabel(flow.controller().snapshot()).value_or("");
    // The lock is taken after the recording has begun, so that it meets the save and not the
    // start.
    SQLiteDatabase holder(app.services.libraryFolder / "library.sqlite", SQLiteDatabase::Access::readWrite);
    holder.execute("BEGIN EXCLUSIVE");
    flow.stopCapture();
    ASSERT_TRUE(waitUntil([&] { return flow.controller().snapshot().interruption.has_value(); }));
    EXPECT_EQ(interruptionLabel(flow.controller().snapshot()), "保存失败，片段保留，资料库正被其他程序使用");
    holder.execute("ROLLBACK");
}

// The settings file is no part of the library: its own folder is named.
TEST_F(UnwritableLibrary, APreferenceOnAReadOnlyConfigurationFolderNamesThatFolder) {
    const ReadOnlyBind readOnly(app.services.settingsFile.parent_path());
    const bool before = app->preferences.autoSpeakerAnalysis();
    // Asks for the opposite of the stored value, so that a change wrongly kept would show: if it
    // was true, false is tried and true must be back at the end.
    app->preferences.setAutoSpeakerAnalysis(!before);
    const std::string failure = "设置文件所在位置只读，设置未能保存，已显示保存的值";
    EXPECT_TRUE(waitUntil([&] { return notice() == failure; })) << notice();
    EXPECT_EQ(app->preferences.autoSpeakerAnalysis(), before);
}

TEST_F(UnwritableLibrary, AnErasureOnAReadOnlyBindMountSaysTheLibraryIsReadOnly) {
    const auto id = app.addRecording("旧会议");
    app->browser.select(id);
    app->recordingActions.requestRecordingAction(RecordingRequest::Action::trash, id);
    app->recordingActions.answerPrompt(true);
    // The move to the trash has to be finished before the bind is laid, as it needs a library that
    // can be written.
    app.waitUntilAtRest();
    // Laid over the folder while the library is open: what the program has open stays writable, nothing new is.
    const ReadOnlyBind bound(app.services.libraryFolder);

    app->browser.setShowDeleted(true);
    ASSERT_TRUE(waitUntil([&] { return app->browser.selectedID() == id; }));
    app->recordingActions.requestRecordingAction(RecordingRequest::Action::erase, id);
    app->recordingActions.answerPrompt(true);
    app.waitUntilAtRest();
    EXPECT_EQ(notice(), "资料库所在位置只读，未能彻底删除。");
    // Quits here, while the bind still stands: it is lifted at the end of this body, before the
    // fixture's destructor runs.
    app.quit();
}

} // namespace
} // namespace orvane
