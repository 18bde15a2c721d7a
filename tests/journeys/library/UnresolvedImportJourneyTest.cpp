/*
 * Checks that imports left in the library's staging folder, which the program cannot recover, are
 * announced at launch, listed in the privacy settings and deleted only after a confirmation. The
 * fixture makes such leftovers in a running program, so the test launches once to have a library
 * and again to have the leftovers found. Deleting them must empty the staging folder and leave the
 * imported source files alone.
 */
#include "local/library/AudioImport.h"
#include "local/library/LocalLibrary.h"
#include "support/ui/SettingsTest.h"

namespace orvane::test {
namespace {

class UnresolvedImportJourney : public SettingsTest {
protected:
    ~UnresolvedImportJourney() override {
        application.reset();
        app.quit();
    }

    // An import that a crash stopped after its copy was verified, in a library copied meanwhile: the same bytes
    // under another inode, which nothing proves the import's own.
    void leaveUnprovable(const std::string& title) {
        const auto& library = *app->session.library();
        library.faults().stopAt(ImportFault::afterValidation);
        EXPECT_THROW(runImport(library.database(), library.paths(), {app.soundFile(title, tone(440, 1))}),
                     SimulatedFault);
        library.faults().disarm(ImportFault::afterValidation);
        const auto staging = app.services.libraryFolder / "Staging";
        // The listing takes in every staged file, so a second call also replaces the first call's
        // file, whose bytes stay the same.
        for (const auto& name : listFolder(FileDescriptor::open(staging, O_RDONLY))) {
            std::filesystem::copy_file(staging / name, app.home / "copy",
                                       std::filesystem::copy_options::overwrite_existing);
            // The rename puts the copy's new inode under the staged name; writing over the staged
            // file in place would keep its old inode.
            std::filesystem::rename(app.home / "copy", staging / name);
        }
    }
};

TEST_F(UnresolvedImportJourney, AnImportThatCannotBeRecoveredIsShownAndDiscardedAfterAConfirmation) {
    launch();
    leaveUnprovable("访谈");
    leaveUnprovable("周会");
    launch();
    EXPECT_TRUE(shows(window(), "部分导入尚未恢复，已保存文件保留，可在「设置 → 隐私与数据」中查看和清理"));

    openSettings(SettingsPage::privacy);
    for (const char* text : {"未恢复的导入", "访谈", "周会", "96 KB"})
        EXPECT_TRUE(shows(settings(), text));
    settings().resize(840, 860);
    screenshot(settings(), "settings-unresolved-imports");

    click(settings(), "全部删除…");
    EXPECT_TRUE(shows(openSheet(), "删除 2 份未恢复的导入？"));
    click(openSheet(), "删除");
    EXPECT_TRUE(hides(settings(), "未恢复的导入"));
    EXPECT_TRUE(listFolder(FileDescriptor::open(app.services.libraryFolder / "Staging", O_RDONLY)).empty());
    // These are the sound files that the imports read from, outside the library.
    for (const char* title : {"访谈", "周会"})
        EXPECT_TRUE(std::filesystem::exists(app.home / fmt::format("{}.wav", title)));
}

} // namespace
} // namespace orvane::test
