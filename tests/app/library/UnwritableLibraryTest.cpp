#include "app/Admission.h"
#include "app/Notice.h"
#include "app/capture/CaptureTexts.h"
#include "support/app/TestApp.h"
#include "support/platform/PrivateSoundServer.h"
#include "support/platform/SmallDisk.h"

#include <sys/mount.h>

namespace orvane {
namespace {

using namespace test;

// The library on a disk of its own, which can really run full or be mounted read-only, as a home can be.
struct UnwritableLibrary : testing::Test {
    UnwritableLibrary() { app.launch(); }
    ~UnwritableLibrary() override { app.quit(); }

    std::string notice() { return app->notice.text().value_or(""); }
    void import(const std::string& title) {
        app->audioImport.importAudio({app.soundFile(title)});
        app.waitUntilAtRest();
    }

    const PrivateSoundServer sound;
    TestApp app{TestApp::Launch::later};
    const SmallDisk disk{app.services.libraryFolder};
};

TEST_F(UnwritableLibrary, AFullDiskIsNamedInTheImportSummary) {
    disk.fill();
    import("一");
    EXPECT_EQ(notice(), "已导入 0 条，1 个文件导入失败：磁盘空间不足。原文件未修改。");
    EXPECT_TRUE(app.visibleTitles().empty());
}

TEST_F(UnwritableLibrary, AReadOnlyHomeSaysThatNothingCanBeSavedWhereverAChangeIsTried) {
    const auto id = app.addRecording("会议");
    app.quit();
    disk.setReadOnly(true);
    app.launch();
    EXPECT_EQ(notice(), unwritableLibraryNotice);
    EXPECT_THAT(app.visibleTitles(), testing::ElementsAre("会议")) << "what is saved can still be read";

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
    const auto kept = app.addRecording("留下");
    const auto trashed = app.addRecording("删掉");
    app->browser.select(trashed);
    app->recordingActions.requestRecordingAction(trash, trashed);
    app->recordingActions.answerPrompt(true);
    app.waitUntilAtRest();
    const auto tryEach = [&](const std::string& cause) {
        SCOPED_TRACE(cause);
        app->browser.setShowDeleted(false);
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
    app.quit();
    disk.resize("3g"); // room enough to record, which a tmpfs only takes once it is written
    disk.setReadOnly(true);
    app.launch();

    for (const auto mode : {CaptureSourceMode::microphone, CaptureSourceMode::both}) {
        SCOPED_TRACE(rawValue(mode));
        app->notice.clear();
        auto& flow = app->capture;
        flow.setCaptureSourceMode(mode);
        flow.startCapture();
        ASSERT_TRUE(waitUntil([&] {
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
    EXPECT_EQ(app->browser.selectedID(), id);
}

// The library's folder bound onto itself read-only, as a read-only bind mount of a home is, while this lives.
class ReadOnlyBind {
public:
    explicit ReadOnlyBind(Path folder) : folder_(std::move(folder)) {
        mountOrThrow(folder_.c_str(), MS_BIND);
        mountOrThrow(nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY);
    }
    ~ReadOnlyBind() { umount2(folder_.c_str(), MNT_DETACH); }
    ReadOnlyBind(const ReadOnlyBind&) = delete;
    ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;

private:
    void mountOrThrow(const char* source, unsigned long flags) const {
        if (mount(source, folder_.c_str(), nullptr, flags, nullptr) != 0)
            throw std::system_error(errno, std::generic_category(), "mount");
    }

    Path folder_;
};

TEST_F(UnwritableLibrary, AnErasureOnAReadOnlyBindMountSaysTheLibraryIsReadOnly) {
    const auto id = app.addRecording("旧会议");
    app->browser.select(id);
    app->recordingActions.requestRecordingAction(RecordingRequest::Action::trash, id);
    app->recordingActions.answerPrompt(true);
    app.waitUntilAtRest();
    // Laid over the folder while the library is open: what the program has open stays writable, nothing new is.
    const ReadOnlyBind bound(app.services.libraryFolder);

    app->browser.setShowDeleted(true);
    ASSERT_TRUE(waitUntil([&] { return app->browser.selectedID() == id; }));
    app->recordingActions.requestRecordingAction(RecordingRequest::Action::erase, id);
    app->recordingActions.answerPrompt(true);
    app.waitUntilAtRest();
    EXPECT_EQ(notice(), "资料库所在位置只读，未能彻底删除。");
    app.quit();
}

} // namespace
} // namespace orvane
