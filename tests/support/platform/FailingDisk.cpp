/*
 * Steers a separate failing-folder program through small files in a temporary folder. Writing one
 * of the files asks for a fault and removing it ends the fault, while the "held" files are read
 * back to learn what waits now. The constructor returns once the mount answers, and the destructor
 * ends the holds before it unmounts, since a waiting call keeps the mount busy.
 */
#include "support/platform/FailingDisk.h"

#include "support/base/Testing.h"

#include <fmt/core.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <csignal>
#include <fstream>

namespace orvane::test {

namespace {

constexpr auto control = "control";
constexpr auto pace = "pace";
constexpr auto stall = "stall";
constexpr auto stallHeld = "stall.held";
constexpr auto reads = "reads";
constexpr auto hold = "hold";
constexpr auto holdHeld = "hold.held";
constexpr auto refused = "refused";

} // namespace

FailingDisk::FailingDisk(Path mount) : mount_(std::move(mount)) {
    std::filesystem::create_directory(folder_ / backingName);
    std::filesystem::create_directories(mount_);
    startServer();
}

// The program takes its paths by position, so their order here must stay in step with it. The
// process starts before its mount is there, and until then statfs answers for the plain directory
// below; the type of the file system tells the two apart.
void FailingDisk::startServer() {
    server_.emplace(std::vector<std::string>{Path(ORVANE_BIN_DIR) / "failing-folder", folder_ / backingName,
                                             folder_ / control, mount_, folder_ / pace, folder_ / stall,
                                             folder_ / reads, folder_ / hold, folder_ / refused});
    if (!waitUntil([&] {
            struct statfs status{};
            return ::statfs(mount_.c_str(), &status) == 0 && status.f_type == FUSE_SUPER_MAGIC;
        }))
        throw std::runtime_error("The failing folder needs /dev/fuse and fuse3.");
}

// The faults that make calls wait or slow down are lifted first. The unmount is tried again until
// the last user is gone.
FailingDisk::~FailingDisk() {
    fullSpeed();
    letListingsGo();
    letReadsGo();
    letCallsGo();
    // What the held calls kept, a thread's descriptors and a watch, goes a moment after they are let go.
    if (waitUntil([&] { return ChildProcess({"fusermount3", "-u", mount_}).wait() == 0; })) {
        // No signal is sent: the wait counts on the server ending once its folder is unmounted.
        server_->wait();
        return;
    }
    // The test fails but the mount is still detached, so that it does not stay behind in the file
    // tree.
    ADD_FAILURE() << "something still holds files on " << mount_;
    ChildProcess({"fusermount3", "-uz", mount_}).wait();
}

// Paths are given to the server as seen from the mount: with the mount at /m, the folder /m/a/b is
// written as "/a/b".
void FailingDisk::failFlushOf(const Path& folder) const {
    replaceFile(folder_ / control, "/" + folder.lexically_relative(mount_).string());
}

// The sign is that the control file is gone, so this is also true when no failure was asked for.
bool FailingDisk::hasFailedFlush() const {
    return !std::filesystem::exists(folder_ / control);
}

void FailingDisk::setPace(double bytesPerSecond) const {
    replaceFile(folder_ / pace, fmt::format("{}", bytesPerSecond));
}

void FailingDisk::fullSpeed() const {
    std::filesystem::remove(folder_ / pace);
}

// For the mount itself the relative path is ".", which is sent as "/".
void FailingDisk::holdListingsOf(const Path& folder) const {
    const auto inside = folder.lexically_relative(mount_);
    replaceFile(folder_ / stall, inside == "." ? "/" : "/" + inside.string());
}

bool FailingDisk::holdsListing() const {
    return std::filesystem::exists(folder_ / stallHeld);
}

void FailingDisk::letListingsGo() const {
    std::filesystem::remove(folder_ / stall);
}

// Three lines: the path, the first byte that fails and the error's number. For byte 4096 of /m/a
// with EIO they are "/a", "4096" and "5".
void FailingDisk::failReadsOf(const Path& file, std::int64_t from, int error) const {
    replaceFile(folder_ / reads, fmt::format("/{}\n{}\n{}\n", file.lexically_relative(mount_).string(), from, error));
}

void FailingDisk::letReadsGo() const {
    std::filesystem::remove(folder_ / reads);
}

void FailingDisk::holdCallsOn(const Path& path, const std::string& calls) const {
    const auto inside = path.lexically_relative(mount_);
    replaceFile(folder_ / hold, fmt::format("{}\n{}\n", inside == "." ? "/" : "/" + inside.string(), calls));
}

// Stays 0 when the file is not there or holds no number.
int FailingDisk::heldCalls() const {
    int held = 0;
    std::ifstream(folder_ / holdHeld) >> held;
    return held;
}

void FailingDisk::letCallsGo() const {
    std::filesystem::remove(folder_ / hold);
}

void FailingDisk::refuse(const std::string& calls) const {
    replaceFile(folder_ / refused, calls);
}

// A killed server cannot unmount, so the dead mount stays in place. The wait then collects the
// ended process.
void FailingDisk::loseServer() {
    server_->signal(SIGKILL);
    server_->wait();
}

void FailingDisk::bringServerBack() {
    // Whatever still holds the dead mount keeps it, detached, until it lets go.
    ChildProcess({"fusermount3", "-uz", mount_}).wait();
    // The backing folder was not touched, so the new server shows the same files. Fault files
    // still in the folder are handed to it too.
    startServer();
}

} // namespace orvane::test
