#pragma once

#include "platform/files/Files.h"
#include "platform/process/ChildProcess.h"

#include <optional>

namespace orvane::test {

// A folder at `mount` that mirrors one of its own on this machine's disk, and fails a flush, slows its writes or keeps
// a listing waiting when asked, as a failing disk, a sleeping one or a network mount does. Needs /dev/fuse and fuse3,
// as the tests have. Whatever holds files under it must be gone before it is.
class FailingDisk {
public:
    explicit FailingDisk(Path mount);
    ~FailingDisk();
    FailingDisk(const FailingDisk&) = delete;
    FailingDisk& operator=(const FailingDisk&) = delete;

    const Path& mount() const { return mount_; }
    // Where `path`, which lies under the mount, is kept: a file written there is one whose name the mount has not
    // looked up yet.
    Path backingOf(const Path& path) const { return folder_ / backingName / path.lexically_relative(mount_); }
    // The next flush of `folder`, which lies under the mount, fails with EIO.
    void failFlushOf(const Path& folder) const;
    bool hasFailedFlush() const;
    // From now on the writes go through one at a time, at `bytesPerSecond`; or as fast as the disk beneath allows.
    void setPace(double bytesPerSecond) const;
    void fullSpeed() const;
    // From now on a listing of `folder`, which lies under the mount, waits until letListingsGo().
    void holdListingsOf(const Path& folder) const;
    // Whether a listing waits now.
    bool holdsListing() const;
    void letListingsGo() const;
    // From now on each read of `file`, which lies under the mount, that reaches byte `from` fails with `error`: EIO, as
    // on bad sectors, or ETIMEDOUT, as on a network mount whose server does not answer. What opens it meanwhile reads
    // it past the page cache. Until letReadsGo().
    void failReadsOf(const Path& file, std::int64_t from, int error) const;
    void letReadsGo() const;
    // From now on every call on `path`, which lies under the mount, or on what lies beneath it, waits until
    // letCallsGo(), as on a network mount whose server is gone; or only the calls named in `calls`, as "open read".
    // What opens a file meanwhile whose reads wait reads it past the page cache: a read that waits keeps no other open
    // of the file waiting.
    void holdCallsOn(const Path& path, const std::string& calls = "") const;
    // How many such calls wait now.
    int heldCalls() const;
    void letCallsGo() const;
    // From now on the folder cannot do what `calls` lists: "exchange", swap two names in one rename, as many network
    // and FUSE file systems cannot (EINVAL), and "link", give a file a second name, as FAT cannot (EPERM).
    void refuse(const std::string& calls) const;
    // Kills the server, as a network mount whose link drops or a FUSE server that crashes leaves it: every call on the
    // mount, also on what is open there, fails with ENOTCONN.
    void loseServer();
    // Mounts the folder again over what a lost server left, with a new server on the same files, as a remount does:
    // what was open on the lost one stays dead.
    void bringServerBack();

private:
    void startServer();

    static constexpr auto backingName = "backing";

    const TemporaryFolder folder_{"disk-"};
    const Path mount_;
    std::optional<ChildProcess> server_;
};

} // namespace orvane::test
