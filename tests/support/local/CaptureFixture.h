#pragma once

#include "core/capture/CapturePacket.h"
#include "local/capture/CaptureLibrary.h"
#include "support/base/Testing.h"
#include "support/local/TestLibrary.h"

namespace orvane::test {

// Every file of an archive that is still there, as "folder/name". Lock files stay for good and do not count.
std::vector<std::string> archiveFilesOf(const LocalLibrary& library);

// Counts the writes of a journal from now on: each moves a whole new file into its place.
class JournalWrites {
public:
    explicit JournalWrites(const Path& journal);
    int count();

private:
    FileDescriptor events_;
    std::string name_;
    int count_ = 0;
};

// A test with a new library to record into.
class CaptureFixture : public testing::Test {
protected:
    // Opens the library again, as the next launch does. Drop recorders and writers first.
    void reopen();
    FaultPoints& faults() const { return library->faults(); }
    std::vector<std::string> archiveFiles() const { return archiveFilesOf(*library.shared()); }
    Sound savedSound(const Uuid& recording) const { return readSound(library->audioURL(recording)); }

    TestLibrary library;
    std::shared_ptr<CaptureLibrary> captures = std::make_shared<CaptureLibrary>(library.shared());
    const Uuid id = Uuid::random();
};

// `sound` as a recorder would hand it on.
std::vector<CapturePacket> packetsOf(const Sound& sound);

} // namespace orvane::test
