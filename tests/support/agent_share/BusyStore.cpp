#include "support/agent_share/BusyStore.h"

#include "support/base/Testing.h"
#include "support/platform/FailingDisk.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace orvane::test {
namespace {

// The line that the process answers a read of the store with, once the read is done.
std::string answerOf(ChildProcess& process, std::string_view expected) {
    std::string line;
    for (char byte = 0; !line.starts_with(expected);) {
        line.clear();
        while (!line.ends_with("\n")) {
            if (::read(process.output().get(), &byte, 1) != 1)
                throw std::runtime_error("the store's connection ended before its read: " + line);
            line += byte;
        }
    }
    return line;
}

// Whether a connection holds the lock that SQLite takes on the log's index while it rebuilds the index, as its
// format lays the locks out: byte 120 and those after it, of which the third is that of the rebuilding. Open file
// locks see SQLite's own, also those of this process.
bool indexRebuilt(const Path& path) {
    const auto index = FileDescriptor::open(path.string() + "-shm", O_RDWR | O_NOFOLLOW);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 120 + 2;
    lock.l_len = 1;
    if (fcntl(index.get(), F_OFD_GETLK, &lock) != 0)
        throwErrno("fcntl");
    return lock.l_type != F_UNLCK;
}

} // namespace

BusyStore::BusyStore(const Path& path) {
    process_.emplace(std::vector<std::string>{"sqlite3", path.string()},
                     ProcessOptions{.pipeInput = true, .pipeOutput = true});
    process_->input().write(".timeout 10000\nPRAGMA locking_mode=EXCLUSIVE;\nSELECT 'locked', count(*) FROM meta;\n");
    answerOf(*process_, "locked|");
}

BusyStore::BusyStore(const FailingDisk& disk, const Path& path) : disk_(&disk) {
    disk.holdCallsOn(path.string() + "-wal", "read");
    process_.emplace(std::vector<std::string>{"sqlite3", "-readonly", path.string()},
                     ProcessOptions{.pipeInput = true, .pipeOutput = true});
    process_->input().write("SELECT 'reading', count(*) FROM meta;\n");
    if (!waitUntil([&] { return disk.heldCalls() > 0; }) || !indexRebuilt(path)) {
        end();
        throw std::runtime_error("the store's connection does not rebuild the index of its log");
    }
}

BusyStore::~BusyStore() {
    end();
}

void BusyStore::end() {
    if (!process_)
        return;
    // A read that the mount keeps waiting ends only once it is answered.
    if (disk_)
        disk_->letCallsGo();
    process_->signal(SIGKILL);
    process_->wait();
    process_.reset();
}

} // namespace orvane::test
