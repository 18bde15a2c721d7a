/*
 * Runs a LocalLibrary on one temporary folder and lets tests fill, damage and inspect it.
 * Recordings enter through the library's own import, while files(), sql() and count() look beneath
 * it at folders and rows. add(), checkedItems() and sql() use the open library_, so after close()
 * they need a reopen().
 */
#include "support/local/TestLibrary.h"

#include "local/library/AudioFileChecks.h"
#include "support/base/Testing.h"

#include <csignal>

namespace orvane::test {

const RecoveryReport& TestLibrary::reopen() {
    // Lets go of the old library before another opens the same root. A copy taken from shared()
    // would still keep the old one alive.
    close();
    library_ = std::make_shared<LocalLibrary>(root());
    return library_->recoveryReport();
}

void TestLibrary::expectKilled(const std::function<void(std::shared_ptr<LocalLibrary>)>& work) const {
    // The dying process is this program started again, with a fixture of its own. It finds our library here.
    constexpr const char* rootVariable = "ORVANE_TEST_CRASH_ROOT";
    // The restarted process reaches this line too, with the root of its own fixture. Not
    // overwriting keeps the value it inherited from the parent.
    setenv(rootVariable, root().c_str(), /*overwrite=*/0);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(work(std::make_shared<LocalLibrary>(std::getenv(rootVariable))), testing::KilledBySignal(SIGKILL), "");
    // Otherwise a later call in this process would keep this root and open the wrong library.
    unsetenv(rootVariable);
}

LocalRecording TestLibrary::add(const std::string& title, const Sound& sound) const {
    const TemporaryFolder sources;
    return library_->importAudio(writeSound(sources / "source.wav", sound), title);
}

Path TestLibrary::audioFile(const LocalRecording& recording) const {
    return root() / LibraryPath(LibraryFolder::Audio, recording.id, recording.fileExtension.value()).value();
}

void TestLibrary::flipByte(const LocalRecording& recording) const {
    test::flipByte(audioFile(recording));
}

// The first listing starts the checks and the second shows their results. The wait after the
// second leaves no check running when the caller goes on.
std::vector<LocalRecording> TestLibrary::checkedItems() const {
    const auto listAndWait = [this] {
        auto items = library_->items();
        EXPECT_TRUE(waitUntil([this] { return library_->fileChecks().isIdle(); }));
        return items;
    };
    listAndWait();
    return listAndWait();
}

std::vector<std::string> TestLibrary::files(LibraryFolder folder) const {
    return listFolder(FileDescriptor::open(root() / rawValue(folder), O_RDONLY | O_DIRECTORY));
}

std::vector<SQLiteRow> TestLibrary::sql(std::string_view statement, const SQLiteValues& values) const {
    return library_->database().write([&](SQLiteDatabase& db) { return db.rows(statement, values); });
}

// `from` is pasted into the statement, and `values` fill the placeholders in its WHERE clause.
int TestLibrary::count(std::string_view from, const SQLiteValues& values) const {
    return sql(fmt::format("SELECT COUNT(*) AS n FROM {}", from), values).front().get<int>("n");
}

void flipByte(const Path& path) {
    // Read before the write, so the new time is one second past the old one, whatever the write
    // itself sets.
    const auto modified = std::filesystem::last_write_time(path);
    const auto file = FileDescriptor::open(path, O_RDWR);
    // The last byte but one: byte 98 of a file of 100. The file needs at least two bytes.
    const auto offset = file.size() - 2;
    std::string byte(1, '\0');
    file.readAt(byte, offset);
    // Inverting all bits gives a different value for any byte: 0x0F becomes 0xF0.
    byte[0] = static_cast<char>(~byte[0]);
    file.writeAt(byte, offset);
    // File times come from a coarse clock, which need not have moved since the file was written.
    std::filesystem::last_write_time(path, modified + std::chrono::seconds(1));
}

} // namespace orvane::test
