#pragma once

#include "local/library/LocalLibrary.h"
#include "platform/database/DatabaseQueue.h"
#include "platform/files/Files.h"
#include "support/platform/TestAudio.h"

namespace orvane::test {

// A real library in a temporary folder. It stands for its LocalLibrary: `library->items()`.
class TestLibrary {
public:
    TestLibrary() { reopen(); }

    LocalLibrary* operator->() const { return library_.get(); }
    LocalLibrary& operator*() const { return *library_; }
    const std::shared_ptr<LocalLibrary>& shared() const { return library_; }

    Path root() const { return folder_ / "Orvane"; }
    // A place beside the library, for sources and exports.
    Path outside(const Path& name) const { return folder_ / name; }

    void close() { library_.reset(); }
    // As the next launch does. Fault points are disarmed by it.
    const RecoveryReport& reopen();

    // Calls `work` with this library in another process, and expects it to be killed there.
    void expectKilled(const std::function<void(std::shared_ptr<LocalLibrary>)>& work) const;

    // Imports `sound` as a WAV file.
    LocalRecording add(const std::string& title = "会议", const Sound& sound = tone(440, 0.25)) const;
    Path audioFile(const LocalRecording& recording) const;
    // Changes one byte of the recording's audio, but not its size.
    void flipByte(const LocalRecording& recording) const;
    // The list, once the checks that listing starts have been made.
    std::vector<LocalRecording> checkedItems() const;

    std::vector<std::string> files(LibraryFolder folder) const;
    // For setting up and inspecting rows.
    std::vector<SQLiteRow> sql(std::string_view statement, const SQLiteValues& values = {}) const;
    // `from` is a table, with or without a WHERE clause.
    int count(std::string_view from, const SQLiteValues& values = {}) const;

private:
    TemporaryFolder folder_;
    std::shared_ptr<LocalLibrary> library_;
};

// Changes one byte near the end of the file, and its modification time.
void flipByte(const Path& path);

} // namespace orvane::test
