/*
 * Drives the whole application through speaker analysis, with a pitch model in place of the real
 * one, and checks replacement, playback, export, model choice and shutdown. The fixture launches
 * on a test home, adds a recording of two tones and selects it, so a test starts with that
 * recording loaded and unlocked. Analyses and exports finish asynchronously: a test makes a
 * request, waits on the application's facts or snapshot, then reads the outcome. Two tests outside
 * the fixture open the application with an absent model folder or a manifest that throws, and
 * check what still works.
 */
#include "app/speakers/SpeakerRequests.h"

#include "app/Admission.h"
#include "app/LibraryBrowser.h"
#include "app/playback/PlaybackController.h"
#include "base/Json.h"
#include "base/Sha256.h"
#include "local/library/LocalLibrary.h"
#include "support/app/TestApp.h"
#include "support/local/PitchSpeakerBackend.h"
#include "support/platform/SmallDisk.h"

#include <fstream>

namespace orvane::test {
namespace {

using testing::Optional;

// A bundle whose standard model is made of stand-in files, which the pitch model then plays.
SpeakerBundle testBundle(const Path& folder) {
    // Size and digest are taken from the very bytes that are written, so the files agree with the
    // manifest. The path is part of the contents, which gives files with different paths different
    // digests.
    std::vector<SpeakerModelFile> files;
    for (const auto& path : SpeakerModelManifest::paths()) {
        const std::string bytes = "weights of " + path;
        replaceFile(folder / path, bytes);
        files.emplace_back(path, std::ssize(bytes), sha256Hex(bytes));
    }
    return {.manifest = {std::string(SpeakerModelManifest::revision), std::string(SpeakerModelManifest::sdkVersion),
                         std::move(files)},
            .files = folder};
}

// The whole application, analysing with the pitch model.
struct SpeakerRequestsTest : testing::Test {
    SpeakerRequestsTest() {
        launch();
        // A plain launch has no enhanced runtime and so no enhanced store. The tests that need one
        // launch again with true.
        EXPECT_EQ(app->speakerRequests.enhancedSpeakerModels(), nullptr);
        // Two tones of seven seconds each: the pitch model hears two speakers, and the second turn
        // begins at 7.0.
        id = app.addRecording("会议", conversation({{300, 7}, {900, 7}}));
        app->browser.select(id);
        // Selecting loads the speaker state asynchronously, and no analysis can be started while
        // the speakers are locked, so the fixture waits for both here.
        EXPECT_TRUE(waitUntil([&] { return app->speaker.selectedID() == id && !app.facts().speakerLocked; }));
    }

    // Starts on the same home; a program that carries the enhanced model's runtime offers that model, which the pitch
    // model then plays too.
    void launch(bool enhancedRuntime = false) {
        // The order matters: the bundle and the factory can be set only on a constructed
        // application, and they must be in place before the opening that makes the model store
        // from them. Hence Launch::later for the member below.
        app.construct();
        app->speakerRequests.setBundle([this, enhancedRuntime] {
            SpeakerBundle made = testBundle(bundle.path());
            if (enhancedRuntime)
                made.enhancedRuntime = bundle / "runtime.so";
            return made;
        });
        // The factory reads beforeWindow when a backend is made, so a test must set the hook
        // before it starts an analysis. The quitting test does so; the others leave it empty.
        app->speakerRequests.setBackendFactory(
            [this](const auto&, const auto&, bool) { return std::make_unique<PitchSpeakerBackend>(beforeWindow); });
        app.waitForOpening();
        const auto* models = app->speakerRequests.speakerModels();
        EXPECT_TRUE(models && models->snapshot() && models->snapshot()->state == SpeakerModelState::ready);
    }

    // Runs one request to its end, whether it analyses, asks for a confirmation or does nothing.
    // The pending flag must be up as soon as the call returns, and both flags are awaited because
    // either one means that the request is still under way. A failed ASSERT leaves this helper but
    // not the test that called it.
    void analyse(std::optional<SpeakerAnalysisToken> replacing = std::nullopt) {
        app->speakerRequests.analyzeSelected(std::move(replacing));
        ASSERT_TRUE(app.facts().speakerAskPending);
        ASSERT_TRUE(waitUntil([&] { return !app.facts().speakerAskPending && !app.facts().speakerLocked; }));
    }

    // Declared before app, so it is destroyed after the application whose model files it holds.
    const TemporaryFolder bundle;
    TestApp app{TestApp::Launch::later};
    std::function<void(const std::stop_token&)> beforeWindow;
    Uuid id;
};

// The token decides the outcome: with none, an existing analysis is kept and offered for
// replacement; with the token of the shown analysis, it is replaced; with an outdated token,
// nothing changes.
TEST_F(SpeakerRequestsTest, AnAnalysisIsReplacedOnlyOnceTheUserConfirmsIt) {
    EXPECT_TRUE(app.facts().speakerReady);
    ASSERT_TRUE(app->speakerRequests.canAnalyze());
    analyse();
    ASSERT_TRUE(app->speaker.snapshot());
    const auto first = app->speaker.snapshot()->token;
    EXPECT_THAT(app.facts().analysedRecordingID, Optional(id));

    // An analysis exists by now, so this request ends with its token in replacement() and the
    // snapshot untouched.
    analyse();
    EXPECT_THAT(app->speakerRequests.replacement(), Optional(first));
    EXPECT_EQ(app->speaker.snapshot()->token, first);

    analyse(first);
    EXPECT_NE(app->speaker.snapshot()->token.id, first.id);
    // A confirmation of an analysis that is no longer shown does nothing.
    const auto second = app->speaker.snapshot()->token;
    // The token of the first analysis is stale here, since the confirmed run gave the snapshot a
    // new one.
    analyse(first);
    EXPECT_EQ(app->speaker.snapshot()->token, second);
}

TEST_F(SpeakerRequestsTest, ATurnMovesThePlayheadWithoutPlaying) {
    analyse();
    // Playback of the selected recording becomes available on its own schedule, and a seek needs
    // it.
    ASSERT_TRUE(waitUntil([&] { return app->playback.available(); }));
    const auto shown = *app->speaker.snapshot();
    // The second turn starts where the first tone of seven seconds ends, which is the position
    // awaited below. The token passed along ties the turn to the analysis it came from.
    const SpeakerTurn& second = shown.turns.at(1);
    app->speakerRequests.seekSpeaker(second, shown.token);
    ASSERT_TRUE(waitUntil([&] { return app->playback.snapshot().position == 7.0; }));
    EXPECT_NE(app->playback.snapshot().status, PlaybackStatus::playing);
}

// The two recordings lie on either side of the minimum length: 4.9 seconds is too short, while 14
// seconds is enough. The test emits the capture's signal itself instead of recording.
TEST_F(SpeakerRequestsTest, ASavedCaptureIsAnalysedUnaskedWhenItIsLongEnough) {
    // Returns a copy of the library's entry. The recording must be in the library already, because
    // the result of the search is dereferenced unchecked.
    const auto recording = [&](const Uuid& saved) {
        const auto items = app->session.library()->items();
        return *std::ranges::find(items, saved, &LocalRecording::id);
    };
    const auto brief = app.addRecording("短", conversation({{300, 4.9}}));
    app->browser.select(brief);
    Q_EMIT app->capture.saved(recording(brief));
    app->browser.select(id);
    ASSERT_TRUE(waitUntil([&] { return app->speaker.selectedID() == id; }));
    Q_EMIT app->capture.saved(recording(id));
    ASSERT_TRUE(waitUntil([&] { return app->speaker.snapshot().has_value(); }));
    EXPECT_EQ(app->speaker.snapshot()->token.source.recordingID, id);

    // The short recording is selected again once the long one has its analysis: its own signal
    // came first, and still it has none.
    app->browser.select(brief);
    ASSERT_TRUE(waitUntil([&] { return app->speaker.selectedID() == brief && !app.facts().speakerLocked; }));
    EXPECT_EQ(app->speaker.snapshot(), std::nullopt);
}

TEST_F(SpeakerRequestsTest, QuittingStopsARunningAnalysisAndKeepsNothingOfIt) {
    // Atomic because the hook runs in the analysis while the test waits for it.
    std::atomic<bool> started = false;
    // Holds the analysis before a window until a stop is requested, so the job is certain to be
    // running when the test closes it. Without the hook it could finish first and leave a
    // snapshot.
    beforeWindow = [&](const std::stop_token& stop) {
        started = true;
        EXPECT_TRUE(waitUntil([&] { return stop.stop_requested(); }));
    };
    app->speakerRequests.analyzeSelected();
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));
    EXPECT_TRUE(app.facts().speakerLocked);
    EXPECT_FALSE(canAnalyzeSpeakers(app.facts()));
    // The checks that follow do not wait, so closing must have ended the job and released the lock
    // by the time run returns.
    app.run(app->speakerRequests.closeSpeakerJobs());
    EXPECT_FALSE(app.facts().speakerLocked);
    EXPECT_EQ(app->speaker.snapshot(), std::nullopt);
}

TEST_F(SpeakerRequestsTest, TheNamedSpeakersAreExportedAsJson) {
    analyse();
    const auto shown = *app->speaker.snapshot();
    const Uuid slot = shown.turns[0].speakerID;
    // The edit carries the token of the shown analysis and the current catalogue revision, so it
    // is tied to the state that the test has just read.
    ASSERT_EQ(app.run(app->speaker.nameSlot(slot, shown.token, {}, "小林", app->speaker.catalog()->revision, true)),
              SpeakerEditResult::done);
    ASSERT_TRUE(waitUntil([&] { return canExportSpeakers(app.facts()); }));

    const auto file = app.home / "speakers.json";
    app->exports.chooseSpeakerExport(app->speaker);
    // The export raises its request asynchronously, and an answer makes sense only once the
    // request is there.
    ASSERT_TRUE(waitUntil([&] { return app->exports.request().has_value(); }));
    EXPECT_EQ(app->exports.request()->suggestedName, "说话人标注.json");
    app->exports.answer(ExportFlow::Answer{file});
    ASSERT_TRUE(waitUntil([&] { return !app.facts().isExporting; }));
    EXPECT_THAT(app->notice.text(), Optional(std::string("已导出确认的说话人标注")));
    std::ifstream written(file);
    const auto document = parseJson(std::string(std::istreambuf_iterator<char>(written), {}));
    EXPECT_EQ(document.at("recording_id"), id.string());
    // The recording has two speakers but only the first was named, so one annotation is exported.
    ASSERT_EQ(document.at("annotations").size(), 1);
    EXPECT_EQ(document.at("annotations")[0].at("name"), "小林");

    // The analysis changes while the dialog is open: nothing is written.
    const auto later = app.home / "later.json";
    app->exports.chooseSpeakerExport(app->speaker);
    ASSERT_TRUE(waitUntil([&] { return app->exports.request().has_value(); }));
    // Read again, because the token and the catalogue revision must be those that hold after the
    // first naming.
    const auto named = *app->speaker.snapshot();
    // The request was raised before this edit and is answered after it, so the answer refers to
    // names that have since changed.
    ASSERT_EQ(app.run(app->speaker.nameSlot(slot, named.token, {}, "林", app->speaker.catalog()->revision, false)),
              SpeakerEditResult::done);
    app->exports.answer(ExportFlow::Answer{later});
    ASSERT_TRUE(waitUntil([&] { return !app.facts().isExporting; }));
    EXPECT_THAT(app->notice.text(), Optional(std::string("说话人标注刚被修改，请确认后重新导出")));
    EXPECT_FALSE(std::filesystem::exists(later));
}

TEST_F(SpeakerRequestsTest, AnExportToAFullDiskSaysSoAndLeavesNothing) {
    analyse();
    // No speaker is named in this test: a finished analysis is enough to make an export possible.
    ASSERT_TRUE(waitUntil([&] { return canExportSpeakers(app.facts()); }));
    const SmallDisk stick(app.home / "stick");
    // Filled before the dialog is opened, so the write that follows the answer finds no room.
    stick.fill();
    app->exports.chooseSpeakerExport(app->speaker);
    ASSERT_TRUE(waitUntil([&] { return app->exports.request().has_value(); }));
    app->exports.answer(ExportFlow::Answer{stick.folder() / "speakers.json"});
    ASSERT_TRUE(waitUntil([&] { return !app.facts().isExporting; }));
    EXPECT_THAT(app->notice.text(), Optional(std::string("磁盘空间不足，导出未完成，原文件与资料保留")));
    // The filler is the one entry left on the disk, so neither the target nor a partial file
    // remains.
    EXPECT_THAT(listFolder(FileDescriptor::open(stick.folder(), O_RDONLY)), testing::ElementsAre(".filler"));
}

TEST_F(SpeakerRequestsTest, AFileThatTheExportsNameFindsInItsWayIsReplacedOnlyOnceTheUserAgrees) {
    analyse();
    ASSERT_TRUE(waitUntil([&] { return canExportSpeakers(app.facts()); }));
    const auto file = app.home / "notes.json";
    replaceFile(file, "mine");
    // The first pass refuses and the second agrees. The check of the contents in the second pass
    // therefore also proves that the refusal left the file alone.
    for (const bool replace : {false, true}) {
        app->exports.chooseSpeakerExport(app->speaker);
        ASSERT_TRUE(waitUntil([&] { return app->exports.request().has_value(); }));
        // The answer has no extension. The export completes it to notes.json and looks for a
        // conflict under that name, not under the one that was typed.
        app->exports.answer(ExportFlow::Answer{app.home / "notes"});
        ASSERT_TRUE(waitUntil([&] { return app->exports.fileToReplace().has_value(); }));
        EXPECT_EQ(*app->exports.fileToReplace(), "notes.json");
        EXPECT_EQ(readFile(file), "mine");
        app->exports.answerReplace(replace);
        ASSERT_TRUE(waitUntil([&] { return !app.facts().isExporting; }));
    }
    EXPECT_TRUE(parseJson(readFile(file)).contains("annotations"));
}

// As where setup could not fetch them: the folder is missing, or there and empty.
TEST(SpeakerRequestsWithoutModelFiles, ThePeopleLibraryWorksAndAnalysisWaitsForTheModel) {
    const TemporaryFolder folder;
    const auto files = folder / "never fetched";
    TestApp app{TestApp::Launch::later};
    app.construct();
    // The manifest describes files that were really written, but the bundle points to another
    // folder, which does not exist yet.
    app->speakerRequests.setBundle([&] {
        auto bundle = testBundle(folder.path());
        bundle.files = files;
        return bundle;
    });
    app.waitForOpening();
    const auto& models = *app->speakerRequests.speakerModels();
    const auto missing = "模型文件缺失，安装时未能下载：请联网后重新安装，或将模型文件放入“" + files.string() + "”";
    EXPECT_EQ(app->speakerRequests.unavailableMessage(), std::nullopt);
    EXPECT_EQ(models.errorMessage(), missing);
    // The folder exists from here on but is empty. Checking again must give the same message as an
    // absent folder, and must name the same place.
    makeFolders(files);
    app.run(app->speakerRequests.speakerModels()->perform(false));
    EXPECT_EQ(models.errorMessage(), missing);
    EXPECT_EQ(models.missingFilesFolder(), files.string());
    // Two separate facts: the speaker module is ready, so people can be created, while the
    // standard model is not, so analysis is refused.
    EXPECT_TRUE(app.facts().speakerReady);
    EXPECT_FALSE(app.facts().standardSpeakerModel.ready);
    // The list is read again, since its transcripts' labels may be linked to the people.
    int refreshes = 0;
    QObject::connect(&app->browser, &LibraryBrowser::refreshed, [&] { ++refreshes; });
    EXPECT_EQ(app.run(app->speaker.createPerson("小林")), SpeakerEditResult::done);
    EXPECT_TRUE(waitUntil([&] { return refreshes > 0; }));

    app->browser.select(app.addRecording("会议", conversation({{300, 7}})));
    ASSERT_TRUE(waitUntil([&] { return app->speaker.selectedID().has_value() && !app.facts().speakerLocked; }));
    EXPECT_FALSE(app->speakerRequests.canAnalyze());
    EXPECT_EQ(app->speakerRequests.analysisRefusal(), "说话人模型文件缺失，请在设置的本机模型中查看");
}

TEST(SpeakerRequestsWithABadManifest, SpeakerAnalysisIsUnavailableAndTheLibraryStillOpens) {
    TestApp app{TestApp::Launch::later};
    app.construct();
    // The exception leaves the provider while the application opens. It must end as a message and
    // a null model store, with storage still available.
    app->speakerRequests.setBundle([]() -> SpeakerBundle { throw Error(SpeakerError::invalidModel); });
    app.waitForOpening();
    EXPECT_EQ(app->speakerRequests.unavailableMessage(), "本地说话人模块未就绪");
    EXPECT_FALSE(app.facts().speakerReady);
    EXPECT_EQ(app->speakerRequests.speakerModels(), nullptr);
    EXPECT_TRUE(app.facts().storageAvailable);
}

// The settings file is in the way of every write: the model switches at once, and back once its choice is known
// not to have reached the disk, which the notice says until a later choice does.
TEST_F(SpeakerRequestsTest, AModelChoiceThatCannotBeSavedGivesWayToTheStoredOne) {
    launch(true);
    ASSERT_NE(app->speakerRequests.enhancedSpeakerModels(), nullptr);
    const Path file = app.services.settingsFile;
    std::filesystem::remove_all(file);
    // A folder with something in it stands at the file's path. A file can neither be written there
    // nor be renamed over it, so saving fails.
    makeFolders(file / "in the way");
    ASSERT_TRUE(app->speakerRequests.selectEnhancedModel(true));
    // Read before the first wait, while the choice is already in effect and its failed save has
    // not been reported yet.
    EXPECT_TRUE(app->speaker.usesEnhancedModel());
    EXPECT_TRUE(waitUntil([&] { return app->notice.text() == "设置未能保存，已显示保存的值"; }));
    EXPECT_FALSE(app->speaker.usesEnhancedModel());
    EXPECT_EQ(app->preferences.saveFailure(), "设置未能保存，已显示保存的值");

    // With the path free again the same choice is saved, which clears both the notice and the
    // stored failure.
    std::filesystem::remove_all(file);
    ASSERT_TRUE(app->speakerRequests.selectEnhancedModel(true));
    EXPECT_TRUE(waitUntil([&] { return !app->notice.text(); }));
    EXPECT_EQ(app->preferences.saveFailure(), std::nullopt);
    EXPECT_TRUE(app->speaker.usesEnhancedModel());
    // The default is false, so a key that was not written fails the check as well.
    EXPECT_EQ(parseJson(readFile(file)).value("speaker.nemotron.enabled", false), true);
}

// An enhanced model store that cannot be opened says why, and the standard model stays.
TEST_F(SpeakerRequestsTest, AnEnhancedModelStoreThatCannotBeOpenedSaysWhy) {
    const Path store = app.services.libraryFolder / "NemotronModels";
    makeFolders(store);
    // The store's folder is made and bound read-only before the second launch, because the
    // enhanced store is opened during it.
    const ReadOnlyBind bound(store);
    launch(true);
    EXPECT_EQ(app->speakerRequests.enhancedSpeakerModels(), nullptr);
    EXPECT_EQ(app->speakerRequests.enhancedUnavailableMessage(),
              "增强模型存储未就绪，资料库所在位置只读，内置标准模型仍可用");
}

} // namespace
} // namespace orvane::test
