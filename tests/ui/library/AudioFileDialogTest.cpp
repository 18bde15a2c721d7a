#include "ui/library/AudioFileDialog.h"

#include "platform/files/Files.h"
#include "support/platform/FailingDisk.h"
#include "support/ui/UiTest.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QLineEdit>
#include <QPointer>

#include <fstream>

namespace orvane::test {
namespace {

using Paths = std::vector<std::filesystem::path>;

class AudioFileDialogTest : public UiTest {
protected:
    AudioFileDialogTest() {
        makeFolders(folder / "caf\xE9" / "inner");
        replaceFile(folder / "caf\xE9" / "\xFF.wav", "RIFF");
        replaceFile(folder / "甲.wav", "RIFF");
        showWindow(window);
        dialog = new AudioFileDialog(&window, [this](Paths files) { imported.push_back(std::move(files)); });
        dialog->present();
        dialog->setFolder(folder.path());
    }

    QLineEdit& nameField() { return *dialog->findChild<QLineEdit*>("fileNameEdit"); }
    QString completion() { return nameField().completer()->currentCompletion(); }

    void type(const UiText& text) {
        nameField().setFocus();
        nameField().clear();
        typeText(text);
    }

    QAbstractItemView& list() { return find<QAbstractItemView>(*dialog, "文件"); }
    QModelIndex rowShowing(const UiText& name) {
        const auto rows =
            list().model()->match(list().model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly);
        return rows.value(0);
    }
    // Once the folder is listed.
    testing::AssertionResult lists(const UiText& name) {
        if (waitUntil([&] { return rowShowing(name).isValid(); }))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << name.toStdString() << " is not listed";
    }

    // Gives the list the keyboard on the row that shows `name`, and presses `key` there.
    void pressOnRow(const UiText& name, const char* key) {
        ASSERT_TRUE(lists(name));
        list().setFocus();
        list().setCurrentIndex(rowShowing(name));
        press(key);
    }

    QWidget window;
    const TemporaryFolder folder;
    AudioFileDialog* dialog;
    std::vector<Paths> imported;
};

// The list and the name field open folders, those whose names are not UTF-8 too, and the button keeps its text while
// a folder is typed; a file is imported by the bytes of its name.
TEST_F(AudioFileDialogTest, OpensTheFoldersThatTheListAndTheNameFieldName) {
    pressOnRow("caf\uFFFD", "Return");
    EXPECT_EQ(dialog->folder(), folder / "caf\xE9");
    pressOnRow("\uFFFD.wav", "Backspace");
    EXPECT_EQ(dialog->folder(), folder.path());
    click(*dialog, "后退");
    EXPECT_EQ(dialog->folder(), folder / "caf\xE9");

    type("inner/");
    EXPECT_TRUE(findNow<QAbstractButton>(*dialog, "导入"));
    press("Return");
    EXPECT_EQ(dialog->folder(), folder / "caf\xE9" / "inner");
    EXPECT_EQ(nameField().text(), "");
    type("..");
    click(*dialog, "导入");
    EXPECT_EQ(dialog->folder(), folder / "caf\xE9");
    // A folder that cannot be read leaves the one shown.
    EXPECT_FALSE(dialog->setFolder(folder / "absent"));
    EXPECT_EQ(dialog->folder(), folder / "caf\xE9");
    EXPECT_THAT(imported, testing::IsEmpty());

    pressOnRow("\uFFFD.wav", "Return");
    EXPECT_THAT(imported, testing::ElementsAre(Paths{folder / "caf\xE9" / "\xFF.wav"}));
}

// What is typed is completed by the names of the folder shown, or of the folder that a path names; a name that is not
// UTF-8 cannot be typed and is not offered.
TEST_F(AudioFileDialogTest, CompletesTheNamesOfTheFolderThatWhatIsTypedNames) {
    makeFolders(folder / "乙" / "会议");
    replaceFile(folder / "乙" / "周会.m4a", "");
    replaceFile(folder / "乙" / "周记.txt", "");
    ASSERT_TRUE(lists("甲.wav"));
    const auto full = [&](const char* name) { return UiText((folder / name).native()); };
    const std::vector<std::pair<UiText, UiText>> cases{
        {"甲", "甲.wav"},
        {"乙/周", "乙/周会.m4a"},
        {"乙/会", "乙/会议"},
        {full("甲"), full("甲.wav")},
        {full("乙/周"), full("乙/周会.m4a")},
        {"caf", ""},
    };
    for (const auto& [typed, completed] : cases) {
        type(typed);
        EXPECT_TRUE(waitUntil([&] { return completion() == completed; }))
            << typed.toStdString() << " gave " << completion().toStdString();
    }
}

// Names typed or copied from the list, as the files that they name.
TEST_F(AudioFileDialogTest, GivesTheImportEveryNameTyped) {
    const auto home = std::filesystem::path(QFile::encodeName(QDir::homePath()).toStdString());
    dialog->setFolder(folder / "caf\xE9");
    ASSERT_TRUE(lists("\uFFFD.wav"));
    const std::vector<std::pair<UiText, Paths>> cases{
        {"\uFFFD.wav", {folder / "caf\xE9" / "\xFF.wav"}},
        {"absent.wav", {folder / "caf\xE9" / "absent.wav"}},
        {R"("../甲.wav" "~/录音/乙.wav" "/srv/丙.flac")",
         {folder / "甲.wav", home / "录音" / "乙.wav", "/srv/丙.flac"}},
    };
    for (const auto& [typed, files] : cases) {
        type(typed);
        EXPECT_EQ(dialog->chosenFiles(), files) << typed.toStdString();
    }
    click(*dialog, "导入");
    EXPECT_THAT(imported, testing::ElementsAre(cases.back().second));
}

bool runsThreadNamed(const std::string& name) {
    return std::ranges::any_of(std::filesystem::directory_iterator("/proc/self/task"), [&](const auto& task) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        return comm == name;
    });
}

// A folder that is slow to answer, as on a network mount or a disk that sleeps, whose listing waits until the test lets
// it go.
class AudioFileDialogOnASlowFolder : public AudioFileDialogTest {
protected:
    AudioFileDialogOnASlowFolder() {
        makeFolders(slow);
        replaceFile(slow / "慢.wav", "RIFF");
        disk.holdListingsOf(slow);
    }
    ~AudioFileDialogOnASlowFolder() override {
        disk.letListingsGo();
        EXPECT_TRUE(listingsHaveEnded());
        // Its completions keep a folder of the mount open until it goes.
        delete open.data();
    }

    void openHeld() {
        ASSERT_TRUE(dialog->setFolder(slow));
        ASSERT_TRUE(waitUntil([&] { return disk.holdsListing(); }));
    }

    // Whatever the listings left for the window has been handed to it.
    bool listingsHaveEnded() {
        const bool ended = waitUntil([] { return !runsThreadNamed("import folder"); });
        QCoreApplication::sendPostedEvents();
        return ended;
    }

    const FailingDisk disk{folder / "mount"};
    const Path slow = disk.mount() / "远程";
    const QPointer<AudioFileDialog> open = dialog;
};

// While the folder is listed the dialog goes back, opens a path typed, and shows the folder once it has answered.
TEST_F(AudioFileDialogOnASlowFolder, AnswersWhileTheFolderIsListedAndShowsItOnceListed) {
    openHeld();
    EXPECT_EQ(dialog->folder(), slow);
    EXPECT_EQ(list().model()->rowCount(), 0);
    EXPECT_TRUE(shows(*dialog, UiText(slow.native())));

    click(*dialog, "后退");
    EXPECT_EQ(dialog->folder(), folder.path());
    EXPECT_TRUE(lists("甲.wav"));
    type(UiText(slow.native()));
    press("Return");
    EXPECT_EQ(dialog->folder(), slow);
    disk.letListingsGo();
    EXPECT_TRUE(lists("慢.wav"));
    EXPECT_FALSE(rowShowing("甲.wav").isValid());
}

// A listing that ends after the user has moved on, or after the dialog has closed, is thrown away.
TEST_F(AudioFileDialogOnASlowFolder, ThrowsAwayAListingThatEndsAfterTheUserMovedOn) {
    openHeld();
    dialog->setFolder(folder / "caf\xE9");
    EXPECT_TRUE(lists("inner"));
    disk.letListingsGo();
    ASSERT_TRUE(listingsHaveEnded());
    EXPECT_EQ(dialog->folder(), folder / "caf\xE9");
    EXPECT_TRUE(rowShowing("inner").isValid());
    EXPECT_FALSE(rowShowing("慢.wav").isValid());

    disk.holdListingsOf(slow);
    openHeld();
    press("Escape");
    EXPECT_TRUE(waitUntil([&] { return !open; }));
    disk.letListingsGo();
    EXPECT_TRUE(listingsHaveEnded());
    EXPECT_THAT(imported, testing::IsEmpty());
}

// A path typed into the name field is completed from a listing of its own, which a folder that never answers holds as
// it holds the list's: the completions follow once the folder has answered, and the dialog closes meanwhile.
TEST_F(AudioFileDialogOnASlowFolder, ClosesWhileAPathTypedIsStillBeingCompleted) {
    const auto deeper = slow / "深";
    makeFolders(deeper);
    replaceFile(deeper / "远.flac", "fLaC");
    type(UiText((slow / "慢").native()));
    ASSERT_TRUE(waitUntil([&] { return disk.holdsListing(); }));
    disk.letListingsGo();
    EXPECT_TRUE(waitUntil([&] { return completion() == UiText((slow / "慢.wav").native()); }));

    disk.holdListingsOf(deeper);
    type(UiText((deeper / "远").native()));
    ASSERT_TRUE(waitUntil([&] { return disk.holdsListing(); }));
    press("Escape");
    EXPECT_TRUE(waitUntil([&] { return !open; }));
    disk.letListingsGo();
    EXPECT_TRUE(listingsHaveEnded());
    EXPECT_THAT(imported, testing::IsEmpty());
}

// A folder typed and opened while the folder above it is still being listed for completions: once that listing ends,
// no completions come up over the folder opened, whose name field is empty.
TEST_F(AudioFileDialogOnASlowFolder, OffersNoCompletionsOverAFolderOpenedMeanwhile) {
    const auto deeper = slow / "深";
    makeFolders(deeper);
    replaceFile(deeper / "远.flac", "fLaC");
    type(UiText(deeper.native()));
    ASSERT_TRUE(waitUntil([&] { return disk.holdsListing(); }));
    press("Return");
    EXPECT_TRUE(lists("远.flac"));
    EXPECT_EQ(nameField().text(), "");
    disk.letListingsGo();
    ASSERT_TRUE(listingsHaveEnded());
    EXPECT_FALSE(nameField().completer()->popup()->isVisible());
}

// As a recorder's folder of years holds them.
TEST_F(AudioFileDialogTest, ListsAFolderOfTenThousandFiles) {
    const auto many = folder / "many";
    makeFolders(many);
    for (int index = 1; index <= 10'000; ++index)
        std::ofstream(many / fmt::format("录音 {}.m4a", index));
    dialog->setFolder(many);
    ASSERT_TRUE(lists("录音 10000.m4a"));
    EXPECT_EQ(list().model()->rowCount(), 10'000);
}

} // namespace
} // namespace orvane::test
