/*
 * Breaks off an import halfway, starts the app again and follows the leftover through its notice,
 * its place in the list and its removal. The discard is tried three times: against a locked
 * database, on a read-only folder, and at last with nothing in the way. The two failures must keep
 * the import and name their cause, and the user's source file must stay as it was throughout.
 */
#include "app/library/UnresolvedImportList.h"

#include "local/library/AudioImport.h"
#include "local/library/LocalLibrary.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/app/TestApp.h"
#include "support/platform/SmallDisk.h"

namespace orvane {
namespace {

using namespace test;
using testing::IsEmpty;

std::vector<std::string> staged(TestApp& app) {
    return listFolder(FileDescriptor::open(app.services.libraryFolder / "Staging", O_RDONLY));
}

TEST(UnresolvedImports, AreAnnouncedListedAndDiscardedWithoutTheirSource) {
    TestApp app;
    const auto source = app.soundFile("访谈", tone(440, 1));
    const auto sourceBytes = readFile(source);
    const auto& library = *app->session.library();
    // Stops the import once its file is validated but before it is finished, which leaves the
    // staged copy behind.
    library.faults().stopAt(ImportFault::afterValidation);
    EXPECT_THROW(runImport(library.database(), library.paths(), {source}), SimulatedFault);
    // The app is closed before the staged file is swapped, so that the next launch is what finds
    // it.
    app.quit();
    // As a copy of the library taken during the import brings it back: the same bytes under another inode.
    const auto copy = app.services.libraryFolder / "Staging" / staged(app).at(0);
    std::filesystem::copy_file(copy, app.home / "copy");
    std::filesystem::rename(app.home / "copy", copy);

    app.launch();
    EXPECT_EQ(app->notice.text(), "部分导入尚未恢复，已保存文件保留，可在「设置 → 隐私与数据」中查看和清理");
    const auto& imports = app->unresolvedImports.imports();
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0].title, "访谈");
    EXPECT_EQ(imports[0].bytes, std::ssize(sourceBytes));

    const Uuid id = imports[0].id;
    {
        // Another program that holds the library keeps the discard out, and is named.
        SQLiteDatabase holder(app.services.libraryFolder / "library.sqlite", SQLiteDatabase::Access::readWrite);
        // Holds the write lock until the ROLLBACK, so the discard cannot change the database.
        holder.execute("BEGIN EXCLUSIVE");
        app->unresolvedImports.discard({id});
        app.waitUntilAtRest();
        EXPECT_TRUE(app->unresolvedImports.discardFailed());
        EXPECT_EQ(app->unresolvedImports.discardCause(), "资料库正被其他程序使用");
        holder.execute("ROLLBACK");
    }
    {
        // A library opened under a read-only bind still lists the import, and names why it stays.
        const ReadOnlyBind bound(app.services.libraryFolder);
        app.launch();
        ASSERT_EQ(app->unresolvedImports.imports().size(), 1u);
        app->unresolvedImports.discard({id});
        app.waitUntilAtRest();
        EXPECT_TRUE(app->unresolvedImports.discardFailed());
        EXPECT_EQ(app->unresolvedImports.discardCause(), "资料库所在位置只读");
        EXPECT_EQ(app->unresolvedImports.imports().size(), 1u);
    }
    // The bind ended with the block above, but the app was launched under it and is started again
    // to open a writable library.
    app.launch();
    app->unresolvedImports.discard({id});
    app.waitUntilAtRest();
    EXPECT_THAT(app->unresolvedImports.imports(), IsEmpty());
    EXPECT_FALSE(app->unresolvedImports.discardFailed() || app->unresolvedImports.discardCause());
    EXPECT_THAT(staged(app), IsEmpty());
    EXPECT_EQ(readFile(source), sourceBytes);
    // One more launch shows that the discard lasts: nothing is left to announce.
    app.launch();
    EXPECT_EQ(app->notice.text(), std::nullopt);
}

} // namespace
} // namespace orvane
