#include "CaptureJourney.h"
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

} // namespace
} // namespace orvane::test
