/*
 * Opens libraries from folders in various states and checks the notice, the facts and which steps
 * ran. The app is launched later than the fixture, so a test can first prepare the folder, then
 * construct the app, add its steps and wait for the opening. Steps have to be added between
 * construct() and waitForOpening(). The folder outlives a quit, which lets a test change files and
 * open the same library again.
 */
#include "local/library/LocalLibrary.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/app/TestApp.h"

namespace orvane {
namespace {

using namespace test;
using testing::ElementsAre;

// Yields first, so the work runs in a later turn than the one that starts the step. The function
// is taken by value and so lives in the coroutine until it is called.
Task<> call(std::function<void()> work) {
    co_await yieldTurn();
    work();
}

// A failed opening gives this fixed sentence followed by the cause, so the tests spell out the
// cause alone.
std::string unopened(const std::string& cause) {
    return "资料库无法打开，已保存文件未修改。" + cause;
}

struct LibrarySessionTest : testing::Test {
    void addStep(InstallStep step, std::function<void()> work) {
        app->session.addStep(step, [=] { return call(work); });
    }

    TestApp app{TestApp::Launch::later};
};

TEST_F(LibrarySessionTest, StepsRunInTheirOrderAndAFailingOneDoesNotStopTheRest) {
    app.construct();
    std::vector<std::string> seen;
    const auto note = [&](InstallStep step, std::string name) {
        // name is copied because it is a parameter of note, which has returned by the time the
        // step runs. seen lives until the end of the test.
        addStep(step, [&, name] {
            const auto& facts = app.facts();
            seen.push_back(fmt::format("{} {:d}{:d}{:d}", name, facts.storageAvailable, facts.libraryOpening,
                                       facts.speakerBindingPending));
        });
    };
    note(InstallStep::selectionJobs, "jobs");
    note(InstallStep::summary, "summary");
    // This step fails without an entry in seen and without a notice, and the later steps still
    // run.
    addStep(InstallStep::post, [] { throw std::runtime_error("no transcription"); });
    note(InstallStep::agentShare, "share");
    note(InstallStep::captureRecovery, "recovery");
    app.waitForOpening();
    // The digits are storageAvailable, libraryOpening and speakerBindingPending. "recovery 011"
    // means that capture recovery runs before the storage is available, and "jobs 100" that the
    // selection jobs come when the other two are over. The steps were added in another order.
    EXPECT_THAT(seen, ElementsAre("recovery 011", "share 111", "summary 101", "jobs 100"));
    EXPECT_EQ(app->notice.text(), std::nullopt);
}

TEST_F(LibrarySessionTest, ACorruptDatabaseIsReportedAndLeftAsItIs) {
    const std::string garbage(8192, 'x');
    makeFolders(app.services.libraryFolder);
    replaceFile(app.services.libraryFolder / "library.sqlite", garbage);
    app.construct();
    addStep(InstallStep::post, [] { ADD_FAILURE(); });
    app.waitForOpening();

    EXPECT_EQ(app->notice.text(), unopened("“" + app.services.libraryFolder.string() + "”中的 library.sqlite 已损坏"));
    EXPECT_FALSE(app.facts().storageAvailable || app.facts().libraryOpening || app.facts().speakerBindingPending);
    // Whoever waits for the library gets the failure as an exception.
    EXPECT_ANY_THROW(app->session.whenOpen().get());
    // Quitting comes before the comparison, so that a write made on closing would be noticed as
    // well.
    app.quit();
    EXPECT_EQ(readFile(app.services.libraryFolder / "library.sqlite"), garbage);
}

TEST_F(LibrarySessionTest, ALibraryThatWillNotOpenSaysWhyWhereAndWhatLetsOrvaneStart) {
    const auto& folder = app.services.libraryFolder;
    const auto shown = folder.string();
    makeFolders(folder / "Audio");
    // A recording without a database: the opening reports the missing file instead of starting an
    // empty library beside the audio.
    replaceFile(folder / "Audio" / fmt::format("{}.wav", Uuid::random()), "RIFF");
    app.construct();
    app.waitForOpening();
    EXPECT_EQ(app->notice.text(), unopened("“" + shown +
                                           "”中缺少 library.sqlite，但仍有录音：放回该文件，"
                                           "或将此文件夹移到别处，Orvane 即可启动"));

    app.quit();
    std::filesystem::rename(folder, folder.parent_path() / "real");
    // The target is relative, so it is resolved from the folder that holds the link.
    std::filesystem::create_directory_symlink("real", folder);
    app.construct();
    app.waitForOpening();
    const auto linked =
        unopened("“" + shown + "”或其中的文件夹是符号链接，Orvane 不经由链接打开资料库：请换成真实的文件夹");
    EXPECT_EQ(app->notice.text(), linked);

    // A folder inside it replaced by a link is a link too; replaced by a plain file, it is none.
    app.quit();
    // remove() takes away the link itself and leaves its target, which then moves back to the old
    // place.
    std::filesystem::remove(folder);
    std::filesystem::rename(folder.parent_path() / "real", folder);
    // Without the audio the missing database is no longer the reason, so the notices below come
    // from the inner folder alone.
    std::filesystem::remove_all(folder / "Audio");
    const auto inner = folder / "PostSnapshots";
    const std::vector<std::pair<std::function<void()>, std::string>> replacements{
        {[&] {
             makeFolders(folder.parent_path() / "elsewhere");
             std::filesystem::create_directory_symlink(folder.parent_path() / "elsewhere", inner);
         },
         linked},
        {[&] { replaceFile(inner, "notes"); }, unopened("“" + shown + "”或其中应为文件夹的一项不是文件夹")},
    };
    for (const auto& [replace, said] : replacements) {
        // Clears what the round before left. For a link, the link goes and the folder behind it
        // stays.
        std::filesystem::remove_all(inner);
        replace();
        app.construct();
        app.waitForOpening();
        EXPECT_EQ(app->notice.text(), said);
        app.quit();
    }
}

// Another program that holds the library's database, as a second sqlite3 in a transaction does, is named with what
// lets Orvane open it; once it lets go the library opens as it was.
TEST_F(LibrarySessionTest, ALibraryHeldByAnotherProgramIsNamedAndOpensOnceFree) {
    app.launch();
    app.addRecording("周会");
    app.quit();
    {
        // The transaction ends when holder is destroyed at the end of this block, which frees the
        // library for the launch that follows.
        SQLiteDatabase holder(app.services.libraryFolder / "library.sqlite", SQLiteDatabase::Access::readWrite);
        holder.execute("BEGIN EXCLUSIVE");
        app.construct();
        app.waitForOpening();
        EXPECT_EQ(app->notice.text(), unopened("资料库正被其他程序使用，请关闭该程序后重新打开 Orvane"));
        EXPECT_FALSE(app.facts().storageAvailable);
        app.quit();
    }
    app.launch();
    EXPECT_EQ(app->notice.text(), std::nullopt);
    EXPECT_THAT(app.visibleTitles(), ElementsAre("周会"));
}

// Unlike a failing post step, a failing capture recovery stops the opening. The notice names the
// folder and not the text of the exception.
TEST_F(LibrarySessionTest, AFailedCaptureRecoveryFailsTheOpening) {
    app.construct();
    addStep(InstallStep::captureRecovery, [] { throw std::runtime_error("unreadable"); });
    app.waitForOpening();
    EXPECT_EQ(app->notice.text(), unopened("资料库位于“" + app.services.libraryFolder.string() + "”"));
    EXPECT_FALSE(app.facts().storageAvailable);
}

TEST_F(LibrarySessionTest, AnInterruptedImportIsAnnounced) {
    app.launch();
    // The import breaks off after the move and throws. The next launch finishes it, and the
    // recording is listed under its title.
    app->session.library()->faults().stopAt(ImportFault::afterMove);
    EXPECT_THROW(app.addRecording("周会"), SimulatedFault);
    app.launch();
    EXPECT_EQ(app->notice.text(), "已恢复 1 条中断的导入");
    EXPECT_THAT(app.visibleTitles(), ElementsAre("周会"));
}

TEST_F(LibrarySessionTest, TheSameCaptureRemnantsAreAnnouncedOnce) {
    const std::string remnants = "部分录音片段未能恢复，可在「设置 → 隐私与数据」中查看和清理";
    // Remnants are announced when there are more than at the launch before. First 2 are new and
    // win over the 1 recovered; then 2 are known, so the recovered ones are announced; 1 is fewer,
    // so nothing is said; the last 2 are again more than 1.
    const std::tuple<int, int, std::optional<std::string>> launches[] = {
        {1, 2, remnants}, {2, 2, "已恢复 2 段录音，可能不完整"}, {0, 1, std::nullopt}, {0, 2, remnants}};
    for (const auto& [recovered, unresolved, notice] : launches) {
        app.construct();
        addStep(InstallStep::captureRemnants,
                [&] { app->session.reportCaptureRecovery(recovered, unresolved, recovered + unresolved > 0); });
        app.waitForOpening();
        EXPECT_EQ(app->notice.text(), notice);
    }
}

TEST_F(LibrarySessionTest, TheListLearnsOfAudioThatHasChanged) {
    app.launch();
    const auto id = app.addRecording("周会");
    const auto audio = app->session.library()->audioURL(id);
    app.quit();
    auto bytes = readFile(audio);
    // Flips one bit of the last byte, so the content changes while the length stays the same.
    bytes.back() ^= 1;
    replaceFile(audio, bytes);
    app.launch();
    // The change may reach the list after the opening is over, hence the wait.
    EXPECT_TRUE(
        waitUntil([&] { return app->browser.items().at(0)->local.availability != AudioAvailability::available; }));
}

TEST_F(LibrarySessionTest, QuittingEndsAnOpeningThatIsUnderWay) {
    app.construct();
    app.quit();
    // Quitting right after construction comes before the opening has created anything on disk.
    EXPECT_FALSE(exists(app.services.libraryFolder));

    app.construct();
    bool waiting = false;
    // Notes that the step has started, then returns an hour's sleep as its task. Quitting has to
    // cancel it instead of waiting, and the summary step after it must not run.
    app->session.addStep(InstallStep::post, [&] { return waiting = true, sleepFor(1h); });
    addStep(InstallStep::summary, [] { ADD_FAILURE(); });
    ASSERT_TRUE(waitUntil([&] { return waiting; }));
    app.quit();
}

} // namespace
} // namespace orvane
