#include "app/capture/CaptureRemnantList.h"

#include "local/capture/SourceArchiveFiles.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/app/TestApp.h"
#include "support/platform/SmallDisk.h"

namespace orvane {
namespace {

using namespace test;
using testing::IsEmpty;

// Pieces that a library laid under a read-only bind, or held by another program, keeps from being deleted are still
// there, and the discard names what kept them. A read-only library still lists them.
TEST(CaptureRemnants, ADiscardThatAReadOnlyOrHeldLibraryRefusesNamesIt) {
    TestApp app;
    const auto paths = [&]() -> const SafeLibraryPaths& { return app->captures.library()->paths(); };
    const Uuid id = Uuid::random();
    paths().create(sourceJournalPath(id), false);
    SourceArchiveFiles::createOwned(paths(), SourceArchiveFiles::finalPath(id, SourceTrackKind::microphone), id)
        .write(std::string(4096, 'x'));
    // A track that a commit moved before it could write its row, which only the library can tell to be no one's.
    SourceArchiveFiles::createOwned(paths(), SourceArchiveFiles::committedPath(id, SourceTrackKind::system), id);
    app.launch();
    ASSERT_EQ(app->captureRemnants.remnants().size(), 1u);

    const auto refused = [&](const std::string& cause) {
        app->captureRemnants.discard({id});
        app.waitUntilAtRest();
        EXPECT_TRUE(app->captureRemnants.discardFailed());
        EXPECT_EQ(app->captureRemnants.discardCause(), cause);
        EXPECT_TRUE(paths().hasEntry(sourceJournalPath(id)));
    };
    {
        // Opened under the bind, as what was open before it stays writable.
        const ReadOnlyBind bound(app.services.libraryFolder);
        app.launch();
        ASSERT_EQ(app->captureRemnants.remnants().size(), 1u);
        EXPECT_EQ(app->captureRemnants.remnants()[0].bytes, 4096);
        refused("资料库所在位置只读");
        EXPECT_EQ(app->captureRemnants.remnants().size(), 1u);
    }
    app.launch();
    {
        SQLiteDatabase holder(app.services.libraryFolder / "library.sqlite", SQLiteDatabase::Access::readWrite);
        holder.execute("BEGIN EXCLUSIVE");
        refused("资料库正被其他程序使用");
        holder.execute("ROLLBACK");
    }
    app->captureRemnants.discard({id});
    app.waitUntilAtRest();
    EXPECT_FALSE(app->captureRemnants.discardFailed() || app->captureRemnants.discardCause());
    EXPECT_THAT(app->captureRemnants.remnants(), IsEmpty());
    EXPECT_FALSE(paths().hasEntry(sourceJournalPath(id)));
    EXPECT_FALSE(paths().hasEntry(SourceArchiveFiles::committedPath(id, SourceTrackKind::system)));
}

} // namespace
} // namespace orvane
