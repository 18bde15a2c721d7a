#include "app/export/ExportFlow.h"

#include "base/ScopeExit.h"
#include "platform/database/SQLiteDatabase.h"
#include "platform/files/Files.h"
#include "support/app/TestApp.h"
#include "support/local/TestLiveTranscript.h"
#include "support/local/TestTranscripts.h"
#include "support/platform/FailingDisk.h"
#include "support/platform/SmallDisk.h"
#include "support/platform/Unchangeable.h"
#include "support/platform/Unprivileged.h"

#include <sys/stat.h>

namespace orvane::test {
namespace {

// The audio export of a recording, through the save dialog's answers as the window gives them.
struct AudioExports : testing::Test {
    std::string notice() { return app->notice.text().value_or(""); }

    void importAndSelect(const Path& file) {
        app->audioImport.importAudio({file});
        app.waitUntilAtRest();
        const auto& items = app->browser.items();
        const auto found =
            std::ranges::find(items, file.stem().native(), [](const auto& item) { return item->recording.title; });
        ASSERT_NE(found, items.end()) << notice();
        app->browser.select((*found)->id());
    }
    // Asks for the audio, and answers the dialog with `name` in `folder` and the offered form `format`, the original
    // by default.
    void exportOriginal(const Path& folder, const std::function<std::string(const ExportRequest&)>& name,
                        std::size_t format = 0) {
        app->exports.chooseExport(SummaryExportFormat::audio);
        ASSERT_TRUE(waitUntil([&] { return app->exports.request().has_value(); })) << notice();
        request = *app->exports.request();
        app->exports.answer(ExportFlow::Answer{folder / name(request), format});
        app.waitUntilAtRest();
        ASSERT_TRUE(waitUntil([&] { return !app.facts().isExporting; }));
    }

    TestApp app;
    const TemporaryFolder target;
    ExportRequest request{"", {{"", ""}}, "", 1};
};

// A form outside the library's own list is kept under a name of the library's, which no player knows: the export
// takes the name of what the file is, from its container and codec.
TEST_F(AudioExports, AnOggFileIsExportedUnderTheNameOfWhatItIs) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"ogg", {"-c:a", "libvorbis"}},
        {"opus", {"-c:a", "libopus"}},
    };
    for (const auto& [extension, options] : cases) {
        SCOPED_TRACE(extension);
        const std::string title = "会议" + extension;
        const auto file = encodeSound(app.home / (title + "." + extension), tone(440, 2), options);
        importAndSelect(file);
        ASSERT_EQ(app->browser.selectedItem()->local.fileExtension, "audio");

        exportOriginal(target.path(), [](const ExportRequest& request) { return request.suggestedName; });
        EXPECT_EQ(request.formats.front().title, "原始文件（." + extension + "）");
        EXPECT_EQ(request.suggestedName, title + "." + extension);
        EXPECT_EQ(readFile(target / request.suggestedName), readFile(file));
        // A typed extension of another of the offered forms gives way to the one of the form chosen.
        exportOriginal(target.path(), [](const ExportRequest&) { return "周会.m4a"; });
        EXPECT_EQ(readFile(target / ("周会." + extension)), readFile(file));
        EXPECT_FALSE(std::filesystem::exists(target / "周会.m4a"));
    }
}

// Films and field recorders give many channels: a form that cannot hold them is not offered, rather than fail once it
// is chosen, and each form that is offered is written.
TEST_F(AudioExports, OffersOnlyTheFormsThatHoldTheRecordingsChannels) {
    const std::pair<int, std::vector<std::string>> cases[] = {
        {2, {"原始文件（.wav）", "M4A（AAC）", "WAV（16 位 PCM）", "FLAC（无损）"}},
        {6, {"原始文件（.wav）", "WAV（16 位 PCM）", "FLAC（无损）"}},
        {12, {"原始文件（.wav）"}},
    };
    for (const auto& [channels, titles] : cases) {
        SCOPED_TRACE(channels);
        importAndSelect(writeSound(app.home / fmt::format("{} 声道.wav", channels), tone(440, 1, {48000, channels})));
        for (std::size_t format = 0; format < titles.size(); ++format) {
            exportOriginal(
                target.path(), [&](const ExportRequest&) { return fmt::format("{}-{}", channels, format); }, format);
            EXPECT_THAT(request.formats, testing::Pointwise(testing::Truly([](const auto& pair) {
                                                                return std::get<0>(pair).title == std::get<1>(pair);
                                                            }),
                                                            titles));
            EXPECT_THAT(notice(), testing::StartsWith("已导出")) << request.formats.at(format).title;
        }
    }
}

TEST_F(AudioExports, AReadOnlyFolderIsNamedAndNothingIsWritten) {
    importAndSelect(app.soundFile("会议"));
    const ReadOnlyBind readOnly(target.path());
    exportOriginal(target.path(), [](const ExportRequest& request) { return request.suggestedName; });
    EXPECT_EQ(notice(), "导出失败，原文件与资料保留，保存位置只读");
    EXPECT_THAT(listFolder(FileDescriptor::open(target.path(), O_RDONLY)), testing::IsEmpty());
}

// A folder that its permissions close to the user, or that is made unchangeable, is named for what it is.
TEST_F(AudioExports, AFolderWithoutWritePermissionIsNamedAndNothingIsWritten) {
    importAndSelect(app.soundFile("会议"));
    const auto closed = target / "只读文件夹";
    makeFolders(closed);
    ASSERT_EQ(chmod(closed.c_str(), 0555), 0);
    {
        const Unprivileged asAUser;
        exportOriginal(closed, [](const ExportRequest& request) { return request.suggestedName; });
    }
    EXPECT_EQ(notice(), "导出失败，原文件与资料保留，没有权限写入该文件夹");
    {
        const Unchangeable unchangeable(target.path());
        exportOriginal(target.path(), [](const ExportRequest& request) { return request.suggestedName; });
    }
    EXPECT_EQ(notice(), "导出失败，原文件与资料保留，没有权限写入该文件夹");
    EXPECT_THAT(listFolder(FileDescriptor::open(closed, O_RDONLY)), testing::IsEmpty());
    EXPECT_THAT(listFolder(FileDescriptor::open(target.path(), O_RDONLY)), testing::ElementsAre("只读文件夹"));
}

// The export's own read of the library is what another program's hold stops, for the audio as for the text.
TEST_F(AudioExports, AHeldLibraryIsNamedWhereTheExportCouldNotReadIt) {
    importAndSelect(app.soundFile("会议"));
    const std::string held = "导出失败，原文件与资料保留，资料库正被其他程序使用";
    SQLiteDatabase holder(app.services.libraryFolder / "library.sqlite", SQLiteDatabase::Access::readWrite);
    holder.execute("BEGIN EXCLUSIVE");
    // The original's form is read from the library before the dialog is offered.
    app->exports.chooseExport(SummaryExportFormat::audio);
    ASSERT_TRUE(waitUntil([&] { return notice() == held; })) << notice();
    EXPECT_FALSE(app->exports.request().has_value());
    ASSERT_TRUE(waitUntil([&] { return !app.facts().isExporting; }));
    app->exports.chooseExport(SummaryExportFormat::markdown);
    ASSERT_TRUE(waitUntil([&] { return !app.facts().isExporting; }));
    EXPECT_EQ(notice(), held);
    holder.execute("ROLLBACK");
    EXPECT_THAT(listFolder(FileDescriptor::open(target.path(), O_RDONLY)), testing::IsEmpty());
}

// A folder removed before the export, or while it writes there, is named for what became of it.
TEST_F(AudioExports, AFolderRemovedBeforeOrDuringTheExportIsNamed) {
    importAndSelect(writeSound(app.home / "会议.wav", tone(440, 30, {48000, 2})));
    const std::string gone = "导出失败，原文件与资料保留，保存位置已不存在";
    exportOriginal(target / "已删除", [](const ExportRequest& request) { return request.suggestedName; }, 3);
    EXPECT_EQ(notice(), gone);

    const FailingDisk disk{target / "remote"};
    const auto folder = disk.mount() / "导出";
    makeFolders(folder);
    disk.setPace(1e6);
    app->exports.chooseExport(SummaryExportFormat::audio);
    ASSERT_TRUE(waitUntil([&] { return app->exports.request().has_value(); })) << notice();
    app->exports.answer(ExportFlow::Answer{folder / "会议.flac", 3});
    ASSERT_TRUE(waitUntil([&] { return app->exports.exportProgress().has_value(); }));
    std::filesystem::remove_all(disk.backingOf(folder));
    disk.fullSpeed();
    ASSERT_TRUE(waitUntil([&] { return !app.facts().isExporting; }));
    EXPECT_EQ(notice(), gone);
}

// Float samples beyond full scale that a form of integer samples cuts: the export says how many, and that the original
// keeps them; a form that keeps them, and a recording within full scale, say nothing of it.
TEST_F(AudioExports, SaysHowManySamplesAFormOfIntegersCut) {
    const auto loud = tone(440, 6, {48000, 1}, 1.5f);
    const auto beyond = std::ranges::count_if(loud.samples, [](float sample) { return std::abs(sample) > 1; });
    importAndSelect(writeSound(app.home / "响.wav", loud, AudioEncoding::wavFloat));
    const std::pair<std::size_t, std::string> cases[] = {
        {3, fmt::format("已导出到“响.flac”；{} 个采样超出满刻度，已被削平，以“原始文件”导出可保留它们", beyond)},
        {2, fmt::format("已导出到“响.wav”；{} 个采样超出满刻度，已被削平，以“原始文件”导出可保留它们", beyond)},
        {1, "已导出到“响.m4a”"},
        {0, "已导出到“响.wav”"},
    };
    // Each into a folder of its own, so that none replaces another.
    for (const auto& [format, said] : cases) {
        const auto folder = target / std::to_string(format);
        makeFolders(folder);
        exportOriginal(folder, [](const ExportRequest& request) { return request.suggestedName; }, format);
        EXPECT_EQ(notice(), said);
    }
    importAndSelect(writeSound(app.home / "轻.wav", tone(440, 1, {48000, 1}, 1.0f), AudioEncoding::wavFloat));
    exportOriginal(target.path(), [](const ExportRequest&) { return "轻.flac"; }, 3);
    EXPECT_EQ(notice(), "已导出到“轻.flac”");
}

// A folder on a mount whose server is gone, held as the export looks at it, as it writes there and as it puts its file
// in place: cancelling ends the export at once and says why, and the write, once the folder answers, leaves nothing
// behind, and a file it was to replace as it was.
TEST_F(AudioExports, ACancelEndsAtOnceWhereTheFolderDoesNotAnswerAndLeavesNothing) {
    importAndSelect(writeSound(app.home / "会议.wav", tone(440, 60, {48000, 2})));
    const FailingDisk disk{target / "remote"};
    const auto folder = disk.mount() / "导出";
    makeFolders(folder);
    const auto cancelHeld = [&](const std::function<void()>& holdWhenAsked) {
        app->exports.chooseExport(SummaryExportFormat::audio);
        ASSERT_TRUE(waitUntil([&] { return app->exports.request().has_value(); })) << notice();
        holdWhenAsked();
        ASSERT_TRUE(waitUntil([&] { return disk.heldCalls() > 0; }));
        app->exports.cancel();
        ASSERT_TRUE(waitUntil([&] { return !app.facts().isExporting; }));
        EXPECT_EQ(notice(), "导出已取消，所在位置没有响应");
        EXPECT_GT(disk.heldCalls(), 0);
        disk.letCallsGo();
        ASSERT_TRUE(waitUntil([] { return threadsLeftWaiting() == 0; }));
    };
    const auto listed = [&] { return listFolder(FileDescriptor::open(folder, O_RDONLY)); };
    cancelHeld([&] {
        disk.holdCallsOn(folder);
        app->exports.answer(ExportFlow::Answer{folder / "会议.flac", 3});
    });
    EXPECT_THAT(listed(), testing::IsEmpty());
    cancelHeld([&] {
        disk.setPace(1e6);
        app->exports.answer(ExportFlow::Answer{folder / "会议.flac", 3});
        ASSERT_TRUE(waitUntil([&] { return app->exports.exportProgress().has_value(); }));
        disk.holdCallsOn(folder);
        disk.fullSpeed();
    });
    EXPECT_THAT(listed(), testing::IsEmpty());
    // Where the folder cannot swap two names, the file replaced is kept under a second one; where it can have none
    // either, the window says in the end that it was replaced.
    const struct {
        std::string name;
        bool replacing;
        std::string refused;
    } cases[] = {
        {"new", false, ""},
        {"replacing", true, ""},
        {"replacing where names cannot be swapped", true, "exchange"},
        {"replacing where a file has one name only", true, "exchange link"},
    };
    for (const auto& [name, replacing, refused] : cases) {
        SCOPED_TRACE(name);
        disk.refuse(refused);
        if (replacing)
            replaceFile(folder / "会议.flac", "旧的");
        cancelHeld([&] {
            disk.holdCallsOn(folder, "rename");
            app->exports.answer(ExportFlow::Answer{folder / "会议.flac", 3});
        });
        EXPECT_EQ(listed(), replacing ? std::vector<std::string>{"会议.flac"} : std::vector<std::string>{});
        if (refused.contains("link")) {
            EXPECT_TRUE(waitUntil([&] { return notice() == "取消未能生效：导出已替换原文件，所在位置无法保留原文件"; }))
                << notice();
            EXPECT_TRUE(readFile(folder / "会议.flac").starts_with("fLaC"));
        } else if (replacing) {
            EXPECT_TRUE(readFile(folder / "会议.flac") == "旧的");
        }
    }
}

// A folder whose mount loses its server while the export writes there, and a library whose own mount has lost it,
// which the export cannot read: each is named for its cause.
// The list keeps only an outline of a transcript, post or live, until the selected recording's has been read whole.
TEST_F(AudioExports, ATextExportChosenBeforeTheTranscriptIsReadHasItWhole) {
    for (const bool live : {false, true}) {
        const std::string title = live ? "实时" : "会议";
        importAndSelect(app.soundFile(title));
        const Uuid id = *app->browser.selectedID();
        if (live)
            saveLiveTranscript(*app->session.library(), id, {{"第一段"}, {"第二段"}});
        else
            publishChunks(*app->session.library(), id, {{{"第一段"}}, {{"第二段"}}});
        app->browser.select(std::nullopt);
        app.run(app->browser.refresh());
        app->browser.select(id);
        ASSERT_FALSE(app->browser.selectedItem()->transcriptRead()) << title;

        app->exports.chooseExport(SummaryExportFormat::text);
        ASSERT_TRUE(waitUntil([&] { return app->exports.request().has_value(); })) << notice();
        app->exports.answer(ExportFlow::Answer{target / (title + ".txt"), 0});
        ASSERT_TRUE(waitUntil([&] { return !app.facts().isExporting; }));
        const std::string text = readFile(target / (title + ".txt"));
        EXPECT_THAT(text, testing::HasSubstr("第一段")) << title;
        EXPECT_THAT(text, testing::HasSubstr("第二段")) << title;
    }
}

TEST(AudioExportsOnALostMount, NameTheMountThatWasLost) {
    TestApp app(TestApp::Launch::later);
    FailingDisk library{app.services.libraryFolder};
    const ScopeExit closed([&] { app.quit(); });
    app.launch();
    app->audioImport.importAudio({writeSound(app.home / "会议.wav", tone(440, 30, {48000, 2}))});
    app.waitUntilAtRest();
    app->browser.select(app->browser.items().at(0)->id());
    const auto notice = [&] { return app->notice.text().value_or(""); };
    // The selected recording's audio is read for playing before the library's mount goes, or its own failure to be
    // read would be told over the exports'.
    ASSERT_TRUE(
        waitUntil([&] { return !app->selectionAudio.audioLoading() && !app->selectionAudio.waveformLoading(); }));

    FailingDisk disk{app.home / "remote"};
    disk.setPace(1e6);
    app->exports.chooseExport(SummaryExportFormat::audio);
    ASSERT_TRUE(waitUntil([&] { return app->exports.request().has_value(); })) << notice();
    app->exports.answer(ExportFlow::Answer{disk.mount() / "会议.flac", 3});
    const auto writing = [&] {
        return std::ranges::any_of(std::filesystem::directory_iterator(disk.backingOf(disk.mount())),
                                   [](const auto& entry) { return entry.file_size() > 0; });
    };
    ASSERT_TRUE(waitUntil(writing));
    disk.loseServer();
    ASSERT_TRUE(waitUntil([&] { return !app.facts().isExporting; }));
    EXPECT_EQ(notice(), "导出失败，原文件与资料保留，所在位置已断开");
    // Chosen there while it is away.
    app->notice.clear();
    app->exports.chooseExport(SummaryExportFormat::audio);
    ASSERT_TRUE(waitUntil([&] { return app->exports.request().has_value(); })) << notice();
    app->exports.answer(ExportFlow::Answer{disk.mount() / "会议.wav", 0});
    ASSERT_TRUE(waitUntil([&] { return !app.facts().isExporting; }));
    EXPECT_EQ(notice(), "导出失败，原文件与资料保留，所在位置已断开");

    library.loseServer();
    for (const auto format : {SummaryExportFormat::audio, SummaryExportFormat::markdown}) {
        app->notice.clear();
        app->exports.chooseExport(format);
        ASSERT_TRUE(waitUntil([&] { return !app.facts().isExporting; }));
        EXPECT_EQ(notice(), "导出失败，原文件与资料保留，资料库所在位置已断开");
    }
}

} // namespace
} // namespace orvane::test
