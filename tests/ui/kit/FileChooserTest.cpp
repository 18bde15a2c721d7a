#include "ui/kit/FileChooser.h"

#include "base/ScopeExit.h"
#include "base/Worker.h"
#include "platform/files/Files.h"
#include "support/platform/FailingDisk.h"
#include "support/ui/UiTest.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

namespace orvane::test {
namespace {

using Paths = std::vector<std::filesystem::path>;

class FileChooserTest : public UiTest {
protected:
    FileChooserTest() {
        makeFolders(folder / "caf\xE9" / "inner");
        replaceFile(folder / "caf\xE9" / "\xFF.wav", "RIFF");
        replaceFile(folder / "甲.wav", "RIFF");
        showWindow(window);
        dialog = audioImportChooser(&window, [this](Paths files) { imported.push_back(std::move(files)); });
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
    FileChooser* dialog;
    std::vector<Paths> imported;
};

// The list and the name field open folders, those whose names are not UTF-8 too, and the button keeps its text while
// a folder is typed; a file is imported by the bytes of its name.
TEST_F(FileChooserTest, OpensTheFoldersThatTheListAndTheNameFieldName) {
    pressOnRow("caf\uFFFD", "Return");
    EXPECT_EQ(dialog->folder(), folder / "caf\xE9");
    pressOnRow("\uFFFD.wav", "Backspace");
    EXPECT_EQ(dialog->folder(), folder.path());
    click(*dialog, "后退");
    EXPECT_EQ(dialog->folder(), folder / "caf\xE9");

    type("inner/");
    EXPECT_TRUE(findNow<QAbstractButton>(*dialog, "导入"));
    press("Return");
    EXPECT_TRUE(waitUntil([&] { return dialog->folder() == folder / "caf\xE9" / "inner"; }));
    EXPECT_EQ(nameField().text(), "");
    type("..");
    click(*dialog, "导入");
    EXPECT_TRUE(waitUntil([&] { return dialog->folder() == folder / "caf\xE9"; }));
    // A folder that cannot be read leaves the one shown, and the chooser says why.
    dialog->setFolder(folder / "absent");
    EXPECT_TRUE(shows(*dialog, "此文件夹已不存在"));
    EXPECT_TRUE(waitUntil([&] { return dialog->folder() == folder / "caf\xE9"; }));
    EXPECT_THAT(imported, testing::IsEmpty());

    pressOnRow("\uFFFD.wav", "Return");
    EXPECT_THAT(imported, testing::ElementsAre(Paths{folder / "caf\xE9" / "\xFF.wav"}));
}

// What is typed is completed by the names of the folder shown, or of the folder that a path names; a name that is not
// UTF-8 cannot be typed and is not offered.
TEST_F(FileChooserTest, CompletesTheNamesOfTheFolderThatWhatIsTypedNames) {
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

// Names typed or copied from the list, as the files that they name, however they are quoted: the text is one name
// where that is there, else each name that quotes and spaces set apart. A folder alone opens; among files it is given
// on, for the import to name.
TEST_F(FileChooserTest, GivesTheImportEveryNameTyped) {
    const auto home = std::filesystem::path(QFile::encodeName(QDir::homePath()).toStdString());
    const auto here = folder / "caf\xE9";
    replaceFile(here / R"(O'Brien's "draft" 1.wav)", "RIFF");
    dialog->setFolder(here);
    ASSERT_TRUE(lists("\uFFFD.wav"));
    const std::vector<std::pair<UiText, Paths>> cases{
        {"\uFFFD.wav", {here / "\xFF.wav"}},
        {"absent.wav", {here / "absent.wav"}},
        {R"("../甲.wav" "~/录音/乙.wav" "/srv/丙.flac")",
         {folder / "甲.wav", home / "录音" / "乙.wav", "/srv/丙.flac"}},
        {R"("m001.wav" m002.wav  m003.wav)", {here / "m001.wav", here / "m002.wav", here / "m003.wav"}},
        {R"(O'Brien's "draft" 1.wav)", {here / R"(O'Brien's "draft" 1.wav)"}},
        {R"("../甲.wav" "inner")", {folder / "甲.wav", here / "inner"}},
    };
    for (const auto& [typed, files] : cases) {
        type(typed);
        click(*dialog, "导入");
        ASSERT_TRUE(waitUntil([&] { return !imported.empty(); })) << typed.toStdString();
        EXPECT_EQ(imported.back(), files) << typed.toStdString();
        imported.clear();
        dialog = audioImportChooser(&window, [this](Paths chosen) { imported.push_back(std::move(chosen)); });
        dialog->present();
        ASSERT_TRUE(lists("\uFFFD.wav"));
    }
}

// Enter in the list takes what is chosen there, as the button does; only a folder alone at the cursor is opened.
TEST_F(FileChooserTest, EnterImportsTheFilesChosenAndOpensALoneFolder) {
    ASSERT_TRUE(lists("甲.wav"));
    list().setFocus();
    list().setCurrentIndex(rowShowing("caf\uFFFD"));
    press("Ctrl+A");
    press("Return");
    EXPECT_THAT(imported, testing::ElementsAre(Paths{folder / "甲.wav"}));
}

// The chooser of a name to save audio as, with the types of the export's forms.
class SaveChooserTest : public FileChooserTest {
protected:
    SaveChooserTest() { delete dialog; }

    static FileChooserOptions::Type form(const char* title, std::string extension) {
        return {.title = title,
                .kinds =
                    [dotted = "." + extension](const std::filesystem::path& name) {
                        return QString::fromStdString(name.extension().string()).toLower() == dotted.c_str();
                    },
                .extension = extension,
                .patterns = {"*." + extension}};
    }
    // Opens the chooser on the folder, with the type `type` picked.
    void open(int type) {
        saved.reset();
        FileChooserOptions options{.mode = FileChooserOptions::Mode::save,
                                   .title = "导出原音频",
                                   .accept = "导出",
                                   .types = {form("原始文件（.wav）", "wav"), form("M4A（AAC）", "m4a"),
                                             form("WAV（16 位 PCM）", "wav"), form("FLAC（无损）", "flac")},
                                   .suggestedName = "会议.wav"};
        dialog = new FileChooser(&window, std::move(options), [this](Paths files, std::size_t) { saved = files; });
        dialog->present();
        dialog->setFolder(folder.path());
        auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
        types->setCurrentIndex(type);
        Q_EMIT types->activated(type);
    }
    QPoint center(const UiText& name) { return list().visualRect(rowShowing(name)).center(); }

    std::optional<Paths> saved;
};

// What is asked about is what is written, however the name was given: picked in the list by a click, Return or a
// double-click, or typed; one with the extension of the type in other case is kept as it is, and one that the type
// gives another extension is asked about as the file that it becomes.
TEST_F(SaveChooserTest, AsksAboutTheFileThatANameIsSavedAs) {
    replaceFile(folder / "OLD4.WAV", "mine");
    replaceFile(folder / "自己的.flac", "mine");
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"clicked, then 导出",
         [&] {
             clickAt(*list().viewport(), center("OLD4.WAV"));
             EXPECT_EQ(nameField().text(), "OLD4.WAV");
             click(*dialog, "导出");
         }},
        {"Return on its row", [&] { pressOnRow("OLD4.WAV", "Return"); }},
        {"double-clicked",
         [&] {
             clickAt(*list().viewport(), center("OLD4.WAV"));
             QTest::mouseDClick(list().viewport(), Qt::LeftButton, {}, center("OLD4.WAV"));
         }},
        {"typed",
         [&] {
             type("OLD4.WAV");
             press("Return");
         }},
    };
    for (const auto& [way, name] : ways) {
        SCOPED_TRACE(way);
        open(2);
        ASSERT_TRUE(lists("OLD4.WAV"));
        name();
        ASSERT_TRUE(shows(window, "“OLD4.WAV”已存在，要替换它吗？"));
        click(window, "替换");
        ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
        EXPECT_EQ(*saved, Paths{folder / "OLD4.WAV"});
    }

    // The original's form, a WAV, given the name of a FLAC that is there: the WAV that it becomes is not there yet.
    open(0);
    type("自己的.flac");
    press("Return");
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
    EXPECT_EQ(*saved, Paths{folder / "自己的.wav"});
    replaceFile(folder / "自己的.wav", "mine");
    open(0);
    type("自己的.flac");
    press("Return");
    ASSERT_TRUE(shows(window, "“自己的.wav”已存在，要替换它吗？"));
    click(window, "替换");
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
    EXPECT_EQ(*saved, Paths{folder / "自己的.wav"});
}

// A folder on a mount whose server is gone, as a network mount that drops, answers every look with ENOTCONN: a name
// there, to save as or to import, is said to be one that cannot be looked at, and why, and nothing is asked or done.
TEST_F(SaveChooserTest, SaysThatANameInAFolderWhoseMountWasLostCannotBeLookedAt) {
    FailingDisk disk{folder / "mount"};
    const auto remote = disk.mount() / "远程";
    makeFolders(remote);
    replaceFile(remote / "h2.flac", "fLaC");
    open(3);
    dialog->setFolder(remote);
    ASSERT_TRUE(lists("h2.flac"));
    disk.loseServer();
    for (const auto& [typed, asked] : {std::pair{"h3.flac", "h3.flac"}, std::pair{"h4", "h4.flac"}}) {
        type(typed);
        press("Return");
        EXPECT_TRUE(shows(window, fmt::format("无法查看“{}”，所在位置已断开", asked)));
        EXPECT_TRUE(hides(window, "已存在"));
    }
    screenshot(window, "chooser-mount-lost");
    dialog->reject();

    dialog = audioImportChooser(&window, [this](Paths files) { imported.push_back(std::move(files)); });
    dialog->present();
    dialog->setFolder(folder.path());
    ASSERT_TRUE(lists("甲.wav"));
    type(UiText((remote / "h3.flac").native()));
    press("Return");
    EXPECT_TRUE(shows(window, "无法查看“h3.flac”，所在位置已断开"));
    settle();
    EXPECT_THAT(imported, testing::IsEmpty());
    EXPECT_FALSE(saved);
    delete dialog;
}

// While it lives, the thread that made it and the threads that it starts heed the modes of files, as a user other than
// root does: the tests run as root.
class HeedingModes {
public:
    HeedingModes() {
        capget(&header_, saved_.data());
        auto heeding = saved_;
        for (auto& set : heeding)
            set.effective &= ~(1U << CAP_DAC_OVERRIDE | 1U << CAP_DAC_READ_SEARCH);
        capset(&header_, heeding.data());
    }
    ~HeedingModes() { capset(&header_, saved_.data()); }
    HeedingModes(const HeedingModes&) = delete;
    HeedingModes& operator=(const HeedingModes&) = delete;

private:
    static void capget(__user_cap_header_struct* header, __user_cap_data_struct* data) {
        ASSERT_EQ(syscall(SYS_capget, header, data), 0);
    }
    static void capset(__user_cap_header_struct* header, __user_cap_data_struct* data) {
        ASSERT_EQ(syscall(SYS_capset, header, data), 0);
    }

    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> saved_{};
};

// A folder that cannot be listed, or that goes while it is shown, says why.
TEST_F(FileChooserTest, SaysWhyAFolderCannotBeShown) {
    const auto locked = folder / "锁住";
    makeFolders(locked);
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    const HeedingModes heeding;
    type("锁住");
    press("Return");
    EXPECT_TRUE(shows(*dialog, "没有权限打开此文件夹"));
    EXPECT_TRUE(waitUntil([&] { return dialog->folder() == folder.path(); }));

    const auto inner = folder / "里面";
    makeFolders(inner);
    replaceFile(inner / "录音.wav", "RIFF");
    dialog->setFolder(inner);
    EXPECT_TRUE(hides(*dialog, "没有权限打开此文件夹"));
    ASSERT_TRUE(lists("录音.wav"));
    std::filesystem::remove_all(inner);
    EXPECT_TRUE(shows(*dialog, "此文件夹已不存在"));
}

// A reader of the screen hears that a row is a folder, and the chooser's title first; a time that cannot be read is
// left blank.
TEST_F(FileChooserTest, TellsAReaderOfTheScreenWhatARowIs) {
    std::filesystem::create_symlink(folder / "nowhere", folder / "断开.wav");
    ASSERT_TRUE(lists("断开.wav"));
    const QAbstractItemModel& rows = *list().model();
    const int folderRow = rowShowing("caf\uFFFD").row(), brokenRow = rowShowing("断开.wav").row();
    EXPECT_EQ(rows.index(folderRow, 1).data(Qt::AccessibleTextRole).toString().toStdString(), "文件夹");
    EXPECT_FALSE(rows.index(rowShowing("甲.wav").row(), 1).data(Qt::AccessibleTextRole).isValid());
    EXPECT_EQ(rows.index(brokenRow, 2).data().toString().toStdString(), "");
    EXPECT_NE(rows.index(folderRow, 2).data().toString().toStdString(), "");
    auto* first = dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).value(0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(shows(*first, "选择音频文件"));
}

bool runsThreadNamed(const std::string& name) {
    return std::ranges::any_of(std::filesystem::directory_iterator("/proc/self/task"), [&](const auto& task) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        return comm == name;
    });
}

// A file written just after its folder was listed, before the window has been handed the listing, is listed too.
TEST_F(FileChooserTest, ListsAFileWrittenJustAfterItsFolderWasListed) {
    const auto inner = folder / "里面";
    makeFolders(inner);
    ASSERT_TRUE(lists("甲.wav"));
    dialog->setFolder(inner);
    // The window's thread is held here, as on a busy machine, until the folder has been looked at.
    for (int tries = 0; runsThreadNamed("folder look") && tries < 10'000; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    replaceFile(inner / "新.wav", "RIFF");
    EXPECT_TRUE(lists("新.wav"));
}

// Mounts beside a file whose servers are gone: the chooser lists every name before the looks at them have all been
// waited for, and the sizes and times that follow keep the row at the cursor.
TEST_F(FileChooserTest, ListsTheNamesOfAFolderBeforeItsEntriesThatDoNotAnswer) {
    const auto remote = folder / "远程";
    makeFolders(remote);
    replaceFile(remote / "乙.wav", "RIFF");
    std::vector<std::unique_ptr<FailingDisk>> dead;
    for (int mount = 0; mount < 4; ++mount) {
        dead.push_back(std::make_unique<FailingDisk>(remote / fmt::format("nas{}", mount)));
        dead.back()->holdCallsOn(dead.back()->mount());
    }
    const auto asked = [&] { return std::ranges::count_if(dead, [](auto& disk) { return disk->heldCalls() > 0; }); };
    const ScopeExit letGo([&] {
        for (auto& disk : dead)
            disk->letCallsGo();
        EXPECT_TRUE(waitUntil([] { return threadsLeftWaiting() == 0; }));
    });
    dialog->setFolder(remote);
    ASSERT_TRUE(lists("乙.wav"));
    EXPECT_LT(asked(), std::ssize(dead));
    for (const auto& disk : dead)
        EXPECT_TRUE(rowShowing(UiText(disk->mount().filename().native())).isValid());
    list().setCurrentIndex(rowShowing("乙.wav"));
    screenshot(*dialog, "chooser-entries-unanswered");

    ASSERT_TRUE(waitUntil([&] { return asked() == std::ssize(dead) && !runsThreadNamed("folder look"); }));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(list().currentIndex().siblingAtColumn(0), rowShowing("乙.wav"));
    const auto size = rowShowing("乙.wav").siblingAtColumn(1).data().toString();
    EXPECT_FALSE(size.isEmpty());
}

// A folder that is slow to answer, as on a network mount or a disk that sleeps, whose listing waits until the test lets
// it go.
class FileChooserOnASlowFolder : public FileChooserTest {
protected:
    FileChooserOnASlowFolder() {
        makeFolders(slow);
        replaceFile(slow / "慢.wav", "RIFF");
        disk.holdListingsOf(slow);
    }
    ~FileChooserOnASlowFolder() override {
        disk.letListingsGo();
        EXPECT_TRUE(listingsHaveEnded());
        // Its completions keep a folder of the mount open until it goes.
        delete open.data();
    }

    void openHeld() {
        dialog->setFolder(slow);
        ASSERT_TRUE(waitUntil([&] { return disk.holdsListing(); }));
    }

    // Whatever the listings left for the window has been handed to it.
    bool listingsHaveEnded() {
        const bool ended = waitUntil([] { return !runsThreadNamed("folder look"); });
        QCoreApplication::sendPostedEvents();
        return ended;
    }

    const FailingDisk disk{folder / "mount"};
    const Path slow = disk.mount() / "远程";
    const QPointer<FileChooser> open = dialog;
};

// While the folder is listed the dialog goes back, opens a path typed, and shows the folder once it has answered.
TEST_F(FileChooserOnASlowFolder, AnswersWhileTheFolderIsListedAndShowsItOnceListed) {
    openHeld();
    EXPECT_EQ(dialog->folder(), slow);
    EXPECT_EQ(list().model()->rowCount(), 0);
    EXPECT_TRUE(shows(*dialog, UiText(slow.native())));

    click(*dialog, "后退");
    EXPECT_EQ(dialog->folder(), folder.path());
    EXPECT_TRUE(lists("甲.wav"));
    type(UiText(slow.native()));
    press("Return");
    EXPECT_TRUE(waitUntil([&] { return dialog->folder() == slow; }));
    disk.letListingsGo();
    EXPECT_TRUE(lists("慢.wav"));
    EXPECT_FALSE(rowShowing("甲.wav").isValid());
}

// A folder or a name that takes more than a moment is said to be looked at, and after some seconds not to answer; the
// words go once it has answered, and a name is then acted on.
TEST_F(FileChooserOnASlowFolder, SaysThatItLooksAndThenThatThePlaceDoesNotAnswer) {
    openHeld();
    EXPECT_TRUE(shows(*dialog, "正在读取此文件夹…"));
    EXPECT_TRUE(shows(*dialog, "此位置没有响应"));
    screenshot(*dialog, "chooser-unanswered");
    disk.letListingsGo();
    EXPECT_TRUE(lists("慢.wav"));
    EXPECT_TRUE(hides(*dialog, "此位置没有响应"));

    // A name in a folder that never answers a lookup.
    dialog->setFolder(folder.path());
    EXPECT_TRUE(lists("甲.wav"));
    disk.holdCallsOn(slow);
    type(UiText((slow / "新.wav").native()));
    press("Return");
    EXPECT_TRUE(dialog->isLooking());
    EXPECT_TRUE(shows(*dialog, "正在查找…"));
    EXPECT_TRUE(shows(*dialog, "此位置没有响应"));
    disk.letCallsGo();
    // A name that is not there is given to the import, which says so, and the chooser closes.
    EXPECT_TRUE(waitUntil([&] { return !open; }));
    EXPECT_THAT(imported, testing::ElementsAre(Paths{slow / "新.wav"}));
}

// A listing that ends after the user has moved on, or after the dialog has closed, is thrown away.
TEST_F(FileChooserOnASlowFolder, ThrowsAwayAListingThatEndsAfterTheUserMovedOn) {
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
TEST_F(FileChooserOnASlowFolder, ClosesWhileAPathTypedIsStillBeingCompleted) {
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
TEST_F(FileChooserOnASlowFolder, OffersNoCompletionsOverAFolderOpenedMeanwhile) {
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

// The keys of a desktop's file chooser, and its places: home and the folders shown last.
TEST_F(FileChooserTest, GoesByTheKeysAndThePlacesOfADesktopsChooser) {
    replaceFile(folder / ".隐藏.wav", "RIFF");
    ASSERT_TRUE(lists("甲.wav"));
    list().setFocus();
    press("Ctrl+H");
    EXPECT_TRUE(lists(".隐藏.wav"));
    press("Ctrl+H");
    EXPECT_TRUE(waitUntil([&] { return !rowShowing(".隐藏.wav").isValid() && rowShowing("甲.wav").isValid(); }));

    pressOnRow("caf\uFFFD", "Return");
    ASSERT_TRUE(lists("\uFFFD.wav"));
    press("Alt+Up");
    EXPECT_TRUE(waitUntil([&] { return dialog->folder() == folder.path(); }));
    press("Alt+Left");
    EXPECT_TRUE(waitUntil([&] { return dialog->folder() == folder / "caf\xE9"; }));

    auto& places = find<QAbstractItemView>(*dialog, "位置");
    const auto place = [&](const UiText& shown) {
        return places.model()->match(places.model()->index(0, 0), Qt::DisplayRole, shown, 1, Qt::MatchExactly).value(0);
    };
    ASSERT_TRUE(place("主文件夹").isValid());
    dialog = audioImportChooser(&window, [this](Paths files) { imported.push_back(std::move(files)); });
    dialog->present();
    auto& shownLast = find<QAbstractItemView>(*dialog, "位置");
    const auto recent = shownLast.model()->match(shownLast.model()->index(0, 0), Qt::DisplayRole,
                                                 UiText(folder.path().filename().native()), 1, Qt::MatchExactly);
    ASSERT_EQ(recent.size(), 1);
    shownLast.scrollTo(recent.front());
    clickAt(*shownLast.viewport(), shownLast.visualRect(recent.front()).center());
    EXPECT_TRUE(waitUntil([&] { return dialog->folder() == folder.path(); }));
}

// The window's own words for sizes and dates; and folders of one name shown last, each told by the folder above it.
TEST_F(FileChooserTest, WritesSizesAndDatesAsTheWindowDoesAndTellsPlacesOfOneNameApart) {
    using namespace std::chrono;
    const auto written = sys_days(2027y / January / 3) + 6h + 8min + 54s;
    std::filesystem::last_write_time(folder / "甲.wav", file_clock::from_sys(written));
    replaceFile(folder / "乙.wav", std::string(48'000, 'x'));
    dialog->setFolder(folder.path());
    ASSERT_TRUE(lists("乙.wav"));
    const auto cell = [&](const UiText& name, int column) {
        return list().model()->index(rowShowing(name).row(), column).data().toString().toStdString();
    };
    EXPECT_EQ(cell("甲.wav", 1), "4 字节");
    EXPECT_EQ(cell("乙.wav", 1), "48 KB");
    // In the zone of the tests, Shanghai's.
    EXPECT_EQ(cell("甲.wav", 2), "2027年1月3日 14:08");

    for (const char* parent : {"甲", "乙"}) {
        makeFolders(folder / parent / "out");
        replaceFile(folder / parent / "out" / fmt::format("{}.wav", parent), "RIFF");
        dialog->setFolder(folder / parent / "out");
        ASSERT_TRUE(lists(UiText(fmt::format("{}.wav", parent))));
    }
    dialog = audioImportChooser(&window, [this](Paths files) { imported.push_back(std::move(files)); });
    dialog->present();
    auto& places = find<QAbstractItemView>(*dialog, "位置");
    std::vector<std::string> shown;
    for (int row = 0; row < places.model()->rowCount(); ++row)
        shown.push_back(places.model()->index(row, 0).data().toString().toStdString());
    EXPECT_THAT(shown, testing::IsSupersetOf({"out（乙）", "out（甲）"}));
    EXPECT_THAT(shown, testing::Not(testing::Contains("out")));
}

// A device mounted for the user is among the places, by the name of its folder, as the table of mounts writes it.
TEST_F(FileChooserTest, OffersTheDevicesMounted) {
    const auto name = fmt::format("录音笔 {}", folder.path().filename().native());
    const Path point = Path("/media") / name;
    makeFolders(point);
    const ScopeExit gone([&] { std::filesystem::remove(point); });
    {
        const FailingDisk device{point};
        dialog = audioImportChooser(&window, [this](Paths files) { imported.push_back(std::move(files)); });
        dialog->present();
        auto& places = find<QAbstractItemView>(*dialog, "位置");
        EXPECT_TRUE(waitUntil([&] {
            return places.model()
                       ->match(places.model()->index(0, 0), Qt::DisplayRole, UiText(name), 1, Qt::MatchExactly)
                       .size() == 1;
        }));
        delete dialog;
    }
}

// As a recorder's folder of years holds them.
TEST_F(FileChooserTest, ListsAFolderOfTenThousandFiles) {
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
