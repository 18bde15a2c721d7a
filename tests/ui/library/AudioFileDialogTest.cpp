#include "ui/library/AudioFileDialog.h"

#include "platform/files/Files.h"
#include "support/ui/UiTest.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDir>
#include <QLineEdit>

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

    void type(const UiText& text) {
        nameField().setFocus();
        nameField().clear();
        typeText(text);
    }

    // Gives the list the keyboard on the row that shows `name`, and presses `key` there.
    void pressOnRow(const UiText& name, const char* key) {
        auto& list = find<QAbstractItemView>(*dialog, "文件");
        const auto rows = list.model()->match(list.model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly);
        ASSERT_FALSE(rows.isEmpty()) << name.toStdString() << " is not listed";
        list.setFocus();
        list.setCurrentIndex(rows.front());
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

// Names typed or copied from the list, as the files that they name.
TEST_F(AudioFileDialogTest, GivesTheImportEveryNameTyped) {
    const auto home = std::filesystem::path(QFile::encodeName(QDir::homePath()).toStdString());
    dialog->setFolder(folder / "caf\xE9");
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

} // namespace
} // namespace orvane::test
