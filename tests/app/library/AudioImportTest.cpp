#include "local/library/LocalLibrary.h"
#include "local/library/MemoStaging.h"
#include "support/app/TestApp.h"

namespace orvane {
namespace {

using namespace test;
using testing::ElementsAre;

TEST(AudioImport, CountsFailuresAndShowsTheFirstNewRecording) {
    TestApp app;
    replaceFile(app.home / "corrupt.wav", "not audio");
    app->browser.setShowDeleted(true);
    app->audioImport.importAudio({app.home / "corrupt.wav", app.soundFile("一"), app.soundFile("二")});
    app->audioImport.importAudio({app.soundFile("refused")});
    app.waitUntilAtRest();

    EXPECT_EQ(app->notice.text(), "已导入 2 条，1 个文件导入失败。原文件未修改。");
    EXPECT_THAT(app.visibleTitles(), ElementsAre("二", "一"));
    EXPECT_EQ(app->browser.selectedItem()->recording.title, "一");
    EXPECT_EQ(app->audioImport.importFraction(), 1);

    auto staging = std::make_shared<MemoStaging>();
    const auto staged = writeSound(staging->destination() / "三.wav", tone(440, 0.1));
    app->audioImport.importAudio({staged}, std::move(staging));
    app.waitUntilAtRest();
    EXPECT_EQ(app->notice.text(), std::nullopt);
    EXPECT_FALSE(exists(staged));
}

TEST(AudioImport, ADropCountsWhatIsNotAudioAsFailed) {
    TestApp app;
    EXPECT_FALSE(app->audioImport.importDropped(std::array{app.home / "notes.txt"}));
    EXPECT_TRUE(app->audioImport.importDropped(std::array{app.home / "notes.txt", app.soundFile("一")}));
    app.waitUntilAtRest();
    EXPECT_EQ(app->notice.text(), "已导入 1 条，1 个文件导入失败。原文件未修改。");
}

TEST(AudioImport, QuittingStopsItAndKeepsWhatIsImported) {
    TestApp app;
    const Future<> secondBegun, goOn;
    app->session.library()->faults().arm(ImportFault::afterJournal, [=, files = std::make_shared<int>()] {
        if (++*files == 2 && secondBegun.resolve())
            goOn.get();
    });
    app->audioImport.importAudio({app.soundFile("一"), app.soundFile("二"), app.soundFile("三")});
    EXPECT_TRUE(waitUntil([&] { return secondBegun.isSettled(); }));
    app->quitGate.requestQuit();
    app->quitGate.answerPrompt(true);
    goOn.resolve();
    app.waitUntilAtRest();

    EXPECT_EQ(app->notice.text(), "已停止导入，已导入 1 条录音。");
    EXPECT_THAT(app.visibleTitles(), ElementsAre("一"));
    EXPECT_TRUE(app->browser.selectedID());
}

} // namespace
} // namespace orvane
