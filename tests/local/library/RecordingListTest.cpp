/*
 * Tests how the recording list presents rows and files that may be damaged, replaced or trashed.
 * Listing a recording can start a background check that reads its file; the fixture counts those
 * readings and the announcements that follow, so tests can tell a verdict that was reused from one
 * worked out again. Faults armed in the library let a test act in the middle of a check or a
 * listing. The later tests cover renaming, favourites and the trash, where a refused change must
 * leave all rows as they were.
 */
#include "local/library/AudioFileChecks.h"
#include "support/base/Testing.h"
#include "support/local/TestLibrary.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <latch>

namespace orvane::test {

namespace {

namespace fs = std::filesystem;
using enum AudioAvailability;
using enum LocalLibraryError;
using testing::ElementsAre;
using testing::IsEmpty;

// Leaves a socket file at the path, which stays after the descriptor is closed. The path must be
// shorter than sun_path, since the zeroed address keeps its last byte as the terminator. A failed
// ASSERT leaves this function but not its caller.
void bindSocket(const Path& path) {
    const FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{.sun_family = AF_UNIX};
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
}

class RecordingList : public testing::Test {
protected:
    RecordingList() { observeChecks(); }

    // Has to be called again after a reopen, and after a test has armed its own hook at
    // afterReading, or readings are no longer counted. It does not reset the counters.
    void observeChecks() {
        library->setFileChecksChangedHandler([this] { ++announcements; });
        library->faults().arm(FileCheckFault::afterReading, [this] { ++checks; });
    }

    AudioAvailability checkedAvailability() const { return library.checkedItems().at(0).availability; }

    // Atomic because checks run on another thread, and declared before library so that they
    // outlive it and the hooks that raise them.
    std::atomic<int> checks = 0;
    std::atomic<int> announcements = 0;
    TestLibrary library;
    // Added before the constructor body sets the hooks, so adding it is not observed.
    const LocalRecording recording = library.add();
};

TEST_F(RecordingList, IsNewestFirstThenById) {
    const auto [low, high] = std::minmax({library.add().id, library.add().id});
    // The two later recordings get the same old time, which leaves the id to decide between them.
    // The fixture's recording keeps its newer time and comes first.
    library.sql("UPDATE recordings SET created_at=5 WHERE id!=?", {recording.id});
    const auto items = library->items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], recording);
    EXPECT_EQ(items[1].id, low);
    EXPECT_EQ(items[2].id, high);
    EXPECT_EQ(recording.recording().duration, 0.25);
}

TEST_F(RecordingList, ADamagedRowSpoilsOnlyItself) {
    for (const auto* damage :
         {"DELETE FROM audio_assets WHERE recording_id=?1", "UPDATE recordings SET capture_status='odd' WHERE id=?1",
          "UPDATE audio_assets SET relative_path='Staging/'||?1||'.wav' WHERE recording_id=?1",
          "UPDATE audio_assets SET relative_path='../../etc/passwd' WHERE recording_id=?1",
          "UPDATE audio_assets SET fingerprint='abc' WHERE recording_id=?1",
          "UPDATE audio_assets SET frames=1.5 WHERE recording_id=?1"}) {
        // Each round damages a fresh recording, and the damaged ones of earlier rounds stay in the
        // list. ?1 binds the same id wherever it appears in a statement.
        library.sql(damage, {library.add().id});
        const auto items = library->items();
        EXPECT_EQ(items.front().availability, invalid) << damage;
        EXPECT_FALSE(items.front().metadata) << damage;
        EXPECT_EQ(items.back(), recording);
    }
    // By its time of 1 this row would come last, but the fixture's recording is still at the back:
    // a row whose id cannot be read is left out, not shown as invalid.
    library.sql("INSERT INTO recordings(id,title,created_at) VALUES('no id','x',1)");
    EXPECT_EQ(library->items().back(), recording);
}

TEST_F(RecordingList, AFlippedByteMakesItInvalidUntilItIsMended) {
    EXPECT_EQ(checkedAvailability(), available);
    // A first check that confirms the file is not announced. The two later ones are, since each
    // turns the verdict round.
    EXPECT_EQ(announcements, 0);
    library.flipByte(recording);
    EXPECT_EQ(checkedAvailability(), invalid);
    EXPECT_EQ(announcements, 1);
    // The stored result of the good check is gone, so it cannot vouch for the damaged bytes.
    EXPECT_EQ(library.count("audio_file_checks"), 0);
    EXPECT_ERROR(changedAudio, library->postSourceInfo(recording.id));
    library.flipByte(recording);
    EXPECT_EQ(checkedAvailability(), available);
    EXPECT_EQ(announcements, 2);
    // One reading for each state of the file: intact, damaged and mended.
    EXPECT_EQ(checks, 3);
}

// A file that is no longer the one checked shows at once, without a check. Where the row names no regular file, the
// row shows no format, as a damaged one does.
TEST_F(RecordingList, AFileThatIsNotWhatItsRowSaysShowsAtOnce) {
    struct FileState {
        std::string_view name;
        std::function<void(const Path&)> make;
        AudioAvailability availability;
        bool showsFormat;
    };
    // The link below points to a true copy of the audio, so it is refused for being a link and not
    // for its content.
    const auto copy = library.outside("copy.wav");
    fs::copy_file(library.audioFile(recording), copy);
    // Frees the name before making something else there. make is captured by value because the
    // returned function outlives this call.
    const auto replaced = [](std::function<void(const Path&)> make) {
        return [make](const Path& file) {
            fs::remove(file);
            make(file);
        };
    };
    // Losing one byte is enough to show. The second link leaves the content alone and changes just
    // the link count.
    const std::vector<FileState> states{
        {"truncated", [](const Path& file) { fs::resize_file(file, fs::file_size(file) - 1); }, invalid, true},
        {"emptied", [](const Path& file) { fs::resize_file(file, 0); }, invalid, true},
        {"linked twice", [&](const Path& file) { fs::create_hard_link(file, library.outside("second.wav")); }, invalid,
         true},
        {"removed", [](const Path& file) { fs::remove(file); }, missing, true},
        {"a link", replaced([&](const Path& file) { fs::create_symlink(copy, file); }), invalid, false},
        {"a folder", replaced([](const Path& file) { fs::create_directory(file); }), invalid, false},
        {"a pipe", replaced([](const Path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }), invalid, false},
        {"a socket", replaced(bindSocket), invalid, false},
    };
    std::map<Uuid, const FileState*> rows;
    for (const auto& state : states)
        rows[library.add(std::string(state.name)).id] = &state;
    // Gives every file a finished check before it is altered. The count taken next must not grow,
    // which shows that the new verdicts came from the listing itself.
    library.checkedItems();
    const int checked = checks;
    for (const auto& item : library->items())
        if (rows.contains(item.id))
            rows.at(item.id)->make(library.audioFile(item));
    for (const auto& item : library.checkedItems()) {
        if (!rows.contains(item.id))
            continue;
        const auto& state = *rows.at(item.id);
        EXPECT_EQ(item.availability, state.availability) << state.name;
        EXPECT_EQ(item.metadata.has_value(), state.showsFormat) << state.name;
        EXPECT_EQ(item.fileExtension.has_value(), state.showsFormat) << state.name;
    }
    EXPECT_EQ(checks, checked);
}

TEST_F(RecordingList, AFileReplacedWhileItIsListedIsRefused) {
    library.checkedItems();
    const auto file = library.audioFile(recording);
    fs::copy_file(file, library.outside("copy.wav"));
    for (const auto& replace : std::vector<std::function<void()>>{
             [&] { fs::create_symlink(library.outside("copy.wav"), file); }, [&] { fs::create_directory(file); }}) {
        // Swaps the file after the listing has found it. The hook disarms itself first so that it
        // acts once in each round.
        library->faults().arm(FileSystemFault::listedEntryFound, [&] {
            library->faults().disarm(FileSystemFault::listedEntryFound);
            fs::remove(file);
            replace();
        });
        const auto listed = library->items().at(0);
        EXPECT_EQ(listed.availability, invalid);
        EXPECT_FALSE(listed.metadata);
        // Puts a regular file back for the next round, whose hook removes it again. No listing
        // sees it untouched, so the count of checks stays at 1.
        fs::remove(file);
        fs::copy_file(library.outside("copy.wav"), file);
    }
    EXPECT_EQ(checks, 1);
}

TEST_F(RecordingList, AVerifiedFileIsNotHashedAgainAtTheNextLaunch) {
    EXPECT_EQ(library->fileChecks().checkedMetadata(library->asset(recording.id)), recording.metadata);
    library.reopen();
    observeChecks();
    EXPECT_EQ(checkedAvailability(), available);
    // The count runs on across the reopen: the one reading was made by checkedMetadata, and the
    // new launch used its stored result.
    EXPECT_EQ(checks, 1);
    library.sql("DELETE FROM audio_assets");
    library->items();
    EXPECT_EQ(library.count("audio_file_checks"), 0);
}

TEST_F(RecordingList, AFormatThatDiffersFromTheRowIsInvalid) {
    // The file is intact here; it is the row that claims one frame too many.
    library.sql("UPDATE audio_assets SET frames=frames+1");
    EXPECT_FALSE(library->fileChecks().checkedMetadata(library->asset(recording.id)));
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(checkedAvailability(), invalid);
}

TEST_F(RecordingList, AnUnreadableFileIsRetriedButAnnouncedOnce) {
    // A read that fails says nothing about the content, so the file shows as unreadable and not as
    // invalid. The hook replaces the counting one until observeChecks is called again.
    library->faults().arm(FileCheckFault::afterReading, [] { throw std::system_error(EIO, std::generic_category()); });
    EXPECT_EQ(checkedAvailability(), unreadable);
    EXPECT_EQ(announcements, 1);
    observeChecks();
    EXPECT_EQ(checkedAvailability(), available);
    EXPECT_EQ(announcements, 2);
}

TEST_F(RecordingList, ARunningCheckBlocksNothingAndIsDroppedWhenStopped) {
    // Holds the check inside its hook, so that the rename and the listing below run while it is
    // unfinished.
    std::latch resume(1);
    library->faults().arm(FileCheckFault::afterReading, [&] {
        ++checks;
        resume.wait();
    });
    library.flipByte(recording);
    library->items();
    EXPECT_TRUE(waitUntil([&] { return checks == 1; }));
    library->rename(recording.id, "仍可修改");
    EXPECT_EQ(library->items().at(0).title, "仍可修改");
    // Has to return while the check is still waiting, because the latch is released on the next
    // line. A stop that waited for the check would hang here.
    library->stopFileChecks();
    resume.count_down();
    // The file is damaged, yet it still shows as available: the stopped check left no verdict and
    // no new one was started.
    EXPECT_EQ(checkedAvailability(), available);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(announcements, 0);
}

TEST_F(RecordingList, RenamesAndFavouritesAreAllOrNothing) {
    library->rename(recording.id, "  周会\n");
    EXPECT_ERROR(AudioDomainError::invalidTitle, library->rename(recording.id, "a\tb"));
    Uuid last;
    // An id of all 0xFF bytes sorts after any other, so the real recording is reached first and
    // its change has to be undone when this one is not found.
    last.bytes.fill(0xFF);
    EXPECT_ERROR(notFound, library->setFavorite(true, {recording.id, last}));
    EXPECT_FALSE(library->items().at(0).isFavorite);
    library->setFavorite(true, {recording.id});
    EXPECT_TRUE(library->items().at(0).isFavorite);
    library->softDelete(recording.id);
    EXPECT_ERROR(notFound, library->rename(recording.id, "别的"));
    EXPECT_ERROR(notFound, library->softDelete(recording.id));
    // The spaces and the line break around the title were trimmed, while the tab inside the other
    // title was refused.
    EXPECT_EQ(library->items(true).at(0).title, "周会");
}

TEST_F(RecordingList, TrashAndRestoreRefuseAStaleView) {
    library.add();
    const auto stale = library->items();
    library->rename(recording.id, "改过");
    // Just one of the two listed recordings was renamed, but neither is trashed.
    EXPECT_ERROR(notFound, library->softDelete(stale));
    EXPECT_EQ(library->deletedCount(), 0);

    const auto listed = library->items();
    // Neither recording is in the trash yet, so there is nothing to restore.
    EXPECT_ERROR(notFound, library->restore(listed));
    const auto trashed = library->softDelete(listed);
    EXPECT_EQ(library->items(true), trashed);
    EXPECT_THAT(library->items(), IsEmpty());
    library->restore(recording.id);
    // Trashed a second time, this recording no longer matches the earlier view in trashed, and the
    // restore of both is refused.
    library->softDelete(recording.id);
    EXPECT_ERROR(notFound, library->restore(trashed));
    EXPECT_EQ(library->deletedCount(), 2);
    library->restore(library->items(true));
    EXPECT_EQ(library->items(), listed);
}

TEST_F(RecordingList, TheTrashWithdrawsSharingAndAdvancesTheEpoch) {
    // Value before, and value after one trash and one restore. 5 ends as 7; a maximum that cannot
    // be raised, a negative number and a text all end as -1 and stay there.
    const std::pair<SQLiteValue, int> cases[] = {{5, 7}, {INT64_MAX, -1}, {-3, -1}, {"x", -1}};
    for (const auto& [before, after] : cases) {
        library.sql("UPDATE recordings SET agent_share='granted',provider_name_epoch=?", {before});
        library->softDelete(recording.id);
        library->restore(recording.id);
        // The restore does not bring the sharing back. count takes what follows FROM, so a
        // condition can be part of its argument.
        EXPECT_EQ(library.count("recordings WHERE agent_share='denied' AND provider_name_epoch=?", {after}), 1);
    }
}

TEST_F(RecordingList, ARecordingWithADamagedTitleCanStillBeTrashed) {
    library.sql("UPDATE recordings SET title=''");
    // The list shows a fixed title in place of the empty one. Trashing by that list still has to
    // find the row, though the title shown is not the one stored.
    EXPECT_THAT(library->softDelete(library->items()), ElementsAre(testing::Field(&LocalRecording::title, "无效标题")));
}

} // namespace

} // namespace orvane::test
