#include "CaptureJourney.h"
#include "app/export/ExportFlow.h"
#include "local/library/AudioFileChecks.h"
#include "support/platform/FailingDisk.h"

namespace orvane::test {
namespace {

using enum CaptureStatus;

constexpr auto cutOff = "资料库所在位置已断开，录音已停止；恢复连接后请点完成保存";
constexpr auto unsaved = "资料库所在位置已断开，未能保存；恢复连接后再点完成";

// The library on a mount whose server goes under a recording, as a network mount that drops, and then comes back.
// Once it is back the recording is saved by 完成, or by Ctrl+Q › 停止并退出.
class CutOffLibraryJourney : public CaptureJourney, public testing::WithParamInterface<const char*> {
protected:
    ~CutOffLibraryJourney() override {
        application.reset();
        app.quit();
    }

    void stopAndQuit() {
        press("Ctrl+Q");
        click(openSheet(), "停止并退出");
    }

    std::string notice() { return app->notice.text().value_or(""); }

    FailingDisk disk{app.home / "data/Orvane"};
};

TEST_P(CutOffLibraryJourney, NamesTheCauseAndSavesWhatReachedTheFolderOnceItIsBack) {
    const bool byQuit = GetParam() == std::string_view("quit");
    launch();
    const auto speaker = sound.playIntoMicrophone(tone(voice, 120));
    record();
    recordFor(2.5);
    disk.loseServer();
    waitFor(interrupted);
    const double heard = recorded();
    EXPECT_TRUE(shows(window(), cutOff));
    EXPECT_EQ(notice(), cutOff);

    click(window(), "完成录音");
    waitFor(error);
    EXPECT_TRUE(shows(window(), unsaved));
    EXPECT_EQ(notice(), unsaved);
    // Nor can a quit save it while the folder is away: it stays, for a later try or the next launch.
    stopAndQuit();
    EXPECT_TRUE(shows(window(), "录音未能保存，已取消退出"));
    EXPECT_EQ(quitsApproved, 0);
    screenshot(window(), byQuit ? "capture-library-cut-off-quit" : "capture-library-cut-off");

    disk.bringServerBack();
    if (byQuit) {
        stopAndQuit();
        ASSERT_TRUE(waitUntil([&] { return quitsApproved > 0; })) << visibleText(window());
    } else {
        click(window(), "完成录音");
    }
    const auto item = saved();
    EXPECT_EQ(controller().snapshot().status, savedPartial);
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::partial);
    EXPECT_NEAR(soundOf(*item).secondsOf(voice), heard, 0.1);
    EXPECT_TRUE(hides(window(), "已断开"));
    EXPECT_TRUE(hides(window(), "未能保存"));
    EXPECT_EQ(app->browser.items().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Ways, CutOffLibraryJourney, testing::Values("finish", "quit"),
                         [](const auto& info) { return std::string(info.param); });

// With no recording under way: the library on a mount whose server goes and comes back, as a network mount that
// drops. Once it is back the program takes the library up again, and the list, a playback, an import, an export, a
// rename and a new recording work as before, without a new launch.
class IdleCutOffLibraryJourney : public CaptureJourney {
protected:
    ~IdleCutOffLibraryJourney() override {
        application.reset();
        app.quit();
    }

    std::string notice() { return app->notice.text().value_or(""); }

    FailingDisk disk{app.home / "data/Orvane"};
    const TemporaryFolder outside;
};

TEST_F(IdleCutOffLibraryJourney, IsTakenUpAgainOnceItsFolderIsBack) {
    launch();
    const auto id = app.addRecording("周会", tone(440, 2));
    clickRow("周会");
    // The selection's waveform and the check of its file too, whose reads would otherwise fail on the lost mount and
    // say so over what follows.
    ASSERT_TRUE(waitUntil([&] {
        return app->playback.available() && !app->selectionAudio.waveformLoading() &&
               app->session.library()->fileChecks().isIdle();
    }));

    // While it is away, what reads or writes it says why it fails.
    disk.loseServer();
    auto renamed = app->recordingActions.rename(id, "离线");
    ASSERT_TRUE(waitUntil([&] { return renamed.isSettled(); }));
    EXPECT_TRUE(shows(window(), "重命名失败，资料库所在位置已断开"));
    {
        const auto speaker = sound.playIntoMicrophone(tone(voice, 30));
        click(window(), "开始录音");
        EXPECT_TRUE(shows(window(), "资料库所在位置已断开，无法开始录音；恢复连接后再试"));
        screenshot(window(), "library-cut-off-start");
        waitFor(error);
    }

    disk.bringServerBack();
    app->browser.requestRefresh();
    app.waitUntilAtRest();
    EXPECT_THAT(rows(), testing::ElementsAre("周会"));
    clickRow("周会");
    ASSERT_TRUE(waitUntil([&] { return app->playback.available(); }));
    app->playback.toggle();
    // A playback that fails says so at once.
    EXPECT_TRUE(waitUntil([&] {
        return app->playback.errorMessage() ||
               (app->playback.snapshot().status == PlaybackStatus::playing && app->playback.snapshot().position > 0.3);
    }));
    EXPECT_EQ(app->playback.errorMessage(), std::nullopt);
    app->playback.toggle();

    app->audioImport.importAudio({app.soundFile("导入", tone(440, 1))});
    app.waitUntilAtRest();
    EXPECT_THAT(rows(), testing::ElementsAre("导入", "周会")) << notice();

    clickRow("周会");
    app->exports.chooseExport(SummaryExportFormat::audio);
    ASSERT_TRUE(waitUntil([&] { return app->exports.request().has_value(); })) << notice();
    app->exports.answer(ExportFlow::Answer{outside / "周会.wav", 0});
    ASSERT_TRUE(waitUntil([&] { return !app.facts().isExporting; }));
    EXPECT_EQ(notice(), "已导出到“周会.wav”");
    EXPECT_EQ(readSound(outside / "周会.wav").frames(), tone(440, 2).frames());

    auto renamedAgain = app->recordingActions.rename(id, "新名");
    ASSERT_TRUE(waitUntil([&] { return renamedAgain.isSettled(); }));
    app.waitUntilAtRest();
    EXPECT_THAT(rows(), testing::ElementsAre("导入", "新名")) << notice();

    const auto speaker = sound.playIntoMicrophone(tone(voice, 30));
    record();
    recordFor(1);
    const auto item = finish();
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::complete);
    EXPECT_EQ(rows().size(), 3u);
}

} // namespace
} // namespace orvane::test
