#include "base/ScopeExit.h"
#include "local/library/LocalLibrary.h"
#include "local/library/MemoStaging.h"
#include "support/app/TestApp.h"
#include "support/platform/FailingDisk.h"
#include "support/platform/SmallDisk.h"
#include "support/platform/Unchangeable.h"

namespace orvane {
namespace {

using namespace test;
using testing::ElementsAre;
using testing::Field;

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

// A drop is read for what each file holds, as a file chosen in the dialog is, whatever its name says.
TEST(AudioImport, ADropReadsEachFileAndGivesEachRefusalItsReasonAndTellsAFolder) {
    TestApp app;
    makeFolders(app.home / "录音");
    const auto namedText = writeSound(app.home / "备忘.txt", tone(440, 0.5));
    const auto unnamed = encodeSound(app.home / "m4a", tone(440, 0.5), {"-f", "ipod"});
    const auto webm = encodeSound(app.home / "会议.webm", tone(440, 0.5));
    replaceFile(app.home / "notes.txt", "text");
    const auto drop = [&](std::vector<Path> files) {
        std::optional<DroppedFiles> answer;
        app->audioImport.importDropped(std::move(files), [&](DroppedFiles dropped) { answer = dropped; });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        return answer;
    };
    app->audioImport.setImportingMemos(true);
    EXPECT_EQ(drop({}), DroppedFiles::noAudio);
    EXPECT_EQ(drop({app.home / "录音"}), DroppedFiles::onlyFolders);
    EXPECT_EQ(drop({app.home / "notes.txt", namedText, app.home / "录音", unnamed, webm}), DroppedFiles::importing);
    app.waitUntilAtRest();
    EXPECT_EQ(app->notice.text(), "已导入 2 条，3 个文件导入失败。原文件未修改。");
    EXPECT_THAT(app.visibleTitles(), testing::UnorderedElementsAre("备忘", "m4a"));
    EXPECT_THAT(app->audioImport.failures(),
                ElementsAre(Field(&ImportFailure::reason, "是文件夹，请拖入其中的音频文件"),
                            Field(&ImportFailure::reason, "不是可读取的音频文件，或文件已损坏"),
                            Field(&ImportFailure::reason, "不支持此音频格式（Matroska / WebM）")));

    // Alone, a file that holds no audio is refused as such, with the same words.
    app->audioImport.setShowingFailures(false);
    EXPECT_EQ(drop({app.home / "notes.txt"}), DroppedFiles::importing);
    app.waitUntilAtRest();
    EXPECT_THAT(app->audioImport.failures(),
                ElementsAre(Field(&ImportFailure::reason, "不是可读取的音频文件，或文件已损坏")));
}

// Readable files that are not kept, and what is no regular file, are not called damaged.
TEST(AudioImport, SaysWhichFormIsNotSupportedAndWhatIsNoFile) {
    TestApp app;
    const auto webm = encodeSound(app.home / "会议.webm", tone(440, 1));
    const auto wma = encodeSound(app.home / "会议.wma", tone(440, 1));
    makeFolders(app.home / "录音");
    std::filesystem::create_symlink(app.home / "录音", app.home / "录音.m4a");
    app->audioImport.importAudio({webm, wma, app.home / "录音.m4a"});
    app.waitUntilAtRest();
    EXPECT_THAT(
        app->audioImport.failures(),
        ElementsAre(Field(&ImportFailure::reason, "不支持此音频格式（Matroska / WebM）"),
                    Field(&ImportFailure::reason, "不支持此音频格式（ASF (Advanced / Active Streaming Format)）"),
                    Field(&ImportFailure::reason, "不是普通文件")));
}

// As a copy or a sync that is still writing it: the user learns that the file changed, not that it is damaged, and
// it imports once it is still.
TEST(AudioImport, AFileWrittenToWhileItIsImportedIsToldSoAndImportsOnceStill) {
    TestApp app;
    const auto file = app.soundFile("同步中", tone(440, 1));
    app->session.library()->faults().arm(ImportFault::afterFirstChunk, [&, once = std::make_shared<std::once_flag>()] {
        std::call_once(*once, [&] {
            const auto source = FileDescriptor::open(file, O_WRONLY);
            source.writeAt(std::string(4096, 0), source.size());
        });
    });
    app->audioImport.importAudio({file});
    app.waitUntilAtRest();
    EXPECT_THAT(app->audioImport.failures(),
                ElementsAre(Field(&ImportFailure::reason, "导入时文件被改动，不再变化后可重新导入")));

    app->session.library()->faults().disarm(ImportFault::afterFirstChunk);
    app->audioImport.importFailedAgain();
    app.waitUntilAtRest();
    EXPECT_EQ(app->notice.text(), std::nullopt);
    EXPECT_THAT(app.visibleTitles(), ElementsAre("同步中"));
}

// Each says what stands in the way: the file, or the library's own folder.
TEST(AudioImport, NamesWhatKeptEachFileOut) {
    TestApp app;
    std::filesystem::create_symlink(app.home / "环.wav", app.home / "环.wav");
    replaceFile(app.home / "空.wav", "");
    app->audioImport.importAudio({app.home / "环.wav", app.home / "空.wav", app.home / "不在.wav"});
    app.waitUntilAtRest();
    EXPECT_THAT(app->audioImport.failures(),
                ElementsAre(Field(&ImportFailure::reason, "链接形成循环，找不到所指的文件"),
                            Field(&ImportFailure::reason, "文件是空的"),
                            Field(&ImportFailure::reason, "文件已不存在")));

    const Unchangeable staging(app.services.libraryFolder / "Staging");
    app->audioImport.importAudio({app.soundFile("会议")});
    app.waitUntilAtRest();
    EXPECT_THAT(app->audioImport.failures(), ElementsAre(Field(&ImportFailure::reason, "资料库所在位置不允许写入")));
}

// A file that a copy cut off is kept as far as it goes: the notice counts such files, and its list names them.
TEST(AudioImport, CountsTheFilesThatWereCutShortAndListsThem) {
    TestApp app;
    const auto whole = encodeSound(app.home / "whole.flac", tone(440, 4));
    const auto half = app.home / "半.flac";
    replaceFile(half, readFile(whole).substr(0, std::filesystem::file_size(whole) / 2));
    app->audioImport.importAudio({whole, finishedLongAgo(half)});
    app.waitUntilAtRest();
    EXPECT_EQ(app->notice.text(), "已导入 2 条。1 个文件不完整，只导入了其中的部分。原文件未修改。");
    EXPECT_THAT(app->audioImport.incompleteFiles(), ElementsAre(half));
    ASSERT_TRUE(app->notice.action());
    EXPECT_EQ(app->notice.action()->label, "查看不完整的文件");
    app->notice.action()->run();
    EXPECT_TRUE(app->audioImport.showingFailures());
}

// The library on a small disk of its own, which really fills; resize() makes room again.
TEST(AudioImport, NamesEachFailedFileWithItsCauseAndImportsThemAgain) {
    TestApp app(TestApp::Launch::later);
    const SmallDisk disk(app.services.libraryFolder, "2m");
    app.launch();
    // Thirty seconds of 16-bit WAV take more than the whole disk.
    const auto large = app.soundFile("长", tone(440, 30));
    replaceFile(app.home / "坏.wav", "not audio");
    app->audioImport.importAudio({app.soundFile("一"), large, app.home / "坏.wav", app.soundFile("二")});
    app.waitUntilAtRest();

    EXPECT_EQ(app->notice.text(), "已导入 2 条，2 个文件导入失败。原文件未修改。");
    const auto failure = [](const Path& file, const char* reason) {
        return AllOf(Field(&ImportFailure::file, file), Field(&ImportFailure::reason, reason));
    };
    EXPECT_THAT(app->audioImport.failures(),
                ElementsAre(failure(large, "磁盘空间不足"),
                            failure(app.home / "坏.wav", "不是可读取的音频文件，或文件已损坏")));
    EXPECT_EQ(app->audioImport.filesDone(), 4);
    EXPECT_EQ(app->audioImport.fileCount(), 4);
    ASSERT_TRUE(app->notice.action());
    app->notice.action()->run();
    EXPECT_TRUE(app->audioImport.showingFailures());

    disk.resize("16m");
    app->audioImport.setShowingFailures(false);
    app->audioImport.importFailedAgain();
    app.waitUntilAtRest();
    EXPECT_EQ(app->notice.text(), "已导入 1 条，1 个文件导入失败。原文件未修改。");
    EXPECT_THAT(app->audioImport.failures(), ElementsAre(Field(&ImportFailure::file, app.home / "坏.wav")));
    EXPECT_THAT(app.visibleTitles(), ElementsAre("长", "二", "一"));
}

// A long run shows each recording as it lands, and how many of its files are done.
TEST(AudioImport, ShowsWhatItHasImportedWhileItRuns) {
    TestApp app;
    const Future<> thirdBegun, goOn;
    app->session.library()->faults().arm(ImportFault::afterJournal, [=, files = std::make_shared<int>()] {
        if (++*files == 3 && thirdBegun.resolve())
            goOn.get();
    });
    app->audioImport.importAudio({app.soundFile("一"), app.soundFile("二"), app.soundFile("三")});
    EXPECT_TRUE(waitUntil([&] {
        app.run(yieldTurn());
        return thirdBegun.isSettled() && app->audioImport.filesDone() == 2;
    }));
    EXPECT_EQ(app->audioImport.fileCount(), 3);
    EXPECT_THAT(app.visibleTitles(), ElementsAre("二", "一"));
    goOn.resolve();
    app.waitUntilAtRest();
    EXPECT_THAT(app.visibleTitles(), ElementsAre("三", "二", "一"));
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

// A file on a mount whose server is gone: the user's cancel, or a quit, ends the run at once and says why, and the
// import that waited, once the folder answers, keeps nothing of itself.
TEST(AudioImport, ACancelEndsAtOnceWhereTheFileDoesNotAnswerAndKeepsNothingOfIt) {
    TestApp app;
    const FailingDisk disk{app.home / "remote"};
    const auto file = writeSound(disk.mount() / "周会.wav", tone(440, 0.5));
    int quits = 0;
    QObject::connect(&app->quitGate, &QuitGate::approved, [&] { ++quits; });
    disk.holdCallsOn(file);
    const auto importHeld = [&](int waiting) {
        app->audioImport.importAudio({file});
        ASSERT_TRUE(waitUntil([&] { return disk.heldCalls() == waiting; }));
    };
    importHeld(1);
    app->audioImport.cancel();
    app.waitUntilAtRest();
    EXPECT_EQ(app->notice.text(), "已停止导入“周会.wav”，所在位置没有响应。已导入 0 条录音。");
    EXPECT_EQ(disk.heldCalls(), 1);

    importHeld(2);
    app->quitGate.requestQuit();
    ASSERT_TRUE(app->quitGate.prompt());
    app->quitGate.answerPrompt(true);
    EXPECT_TRUE(waitUntil([&] { return quits == 1; }));
    EXPECT_EQ(disk.heldCalls(), 2);

    disk.letCallsGo();
    ASSERT_TRUE(waitUntil([] { return threadsLeftWaiting() == 0; }));
    app.run(app->browser.refresh());
    EXPECT_TRUE(app->browser.items().empty());
    EXPECT_TRUE(std::filesystem::is_empty(app->session.library()->root() / "Staging"));
}

// A file whose reads fail, as on bad sectors, or whose folder's mount has lost its server, and a library whose own
// mount has: each is named for its cause.
TEST(AudioImport, NamesTheFailingDiskOrTheLostMountThatKeptAFileOut) {
    TestApp app(TestApp::Launch::later);
    FailingDisk library{app.services.libraryFolder};
    const ScopeExit closed([&] { app.quit(); });
    app.launch();
    FailingDisk disk{app.home / "remote"};
    const auto unreadable = writeSound(disk.mount() / "坏道.wav", tone(440, 4));
    const auto away = writeSound(disk.mount() / "远程.wav", tone(440, 1));
    const auto reasons = [&](const Path& file) {
        app->audioImport.importAudio({file});
        app.waitUntilAtRest();
        std::vector<std::string> given;
        for (const auto& failure : app->audioImport.failures())
            given.push_back(failure.reason);
        return given;
    };
    disk.failReadsOf(unreadable, 65536, EIO);
    EXPECT_THAT(reasons(unreadable), ElementsAre("读取出错"));
    disk.loseServer();
    EXPECT_THAT(reasons(away), ElementsAre("所在位置已断开"));
    library.loseServer();
    EXPECT_THAT(reasons(app.soundFile("会议")), ElementsAre("资料库所在位置已断开"));
    EXPECT_EQ(app->notice.text(), "已导入 0 条，1 个文件导入失败：资料库所在位置已断开。原文件未修改。");
}

} // namespace
} // namespace orvane
