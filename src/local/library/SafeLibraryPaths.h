#pragma once

#include "base/FaultPoints.h"
#include "core/library/AudioMetadata.h"
#include "core/library/LibraryPath.h"
#include "local/library/FileOwnerAttribute.h"
#include "local/library/LibraryFileStamp.h"
#include "local/library/LocalLibraryError.h"

#include <memory>
#include <stop_token>
#include <vector>

namespace orvane {

inline constexpr std::string_view libraryDatabaseName = "library.sqlite";

// quarantineRenamed is reached after a move into the quarantine and before its flush, listedEntryFound between the
// look at a listed entry and the opening of its file; the other two are switches.
ORVANE_ENUM(FileSystemFault, quarantineSync, cloneUnsupported, quarantineRenamed, moveFlush, listedEntryFound);

// Whether `error` is the refusal of a link in the library, which is never followed.
bool isRefusedLink(const std::exception& error);

struct MeasuredAudio {
    LibraryFileStamp stamp;
    std::string fingerprint;
    AudioMetadata metadata;
};

// The one gateway to the files of a library. It holds the root folder open, reaches every file relative to it, and
// never follows a link. A refusal is LocalLibraryError::unsafePath unless another is named; false or nothing means
// absent or held elsewhere, never a failure. Copies share the open root and the fault points. Thread-safe.
class SafeLibraryPaths {
public:
    // A folder held open for a run of look-ups in it, as a list makes, so that each opens only its file. Where the
    // folder cannot be opened, each look-up opens it itself and fails as it would alone.
    class HeldFolder {
    public:
        HeldFolder(const SafeLibraryPaths& paths, LibraryFolder folder);

    private:
        friend class SafeLibraryPaths;
        LibraryFolder folder_;
        std::optional<FileDescriptor> descriptor_;
    };

    // Creates the root and its folders where they are missing.
    explicit SafeLibraryPaths(const Path& root);

    // With links resolved.
    const Path& root() const;
    // Serves every procedure that works on this library.
    FaultPoints& faults() const;

    // Fails with SpeakerError::invalidSource when root() no longer names the folder that was opened.
    void validateRootIdentity() const;
    // Where the mount that held the root was lost (ENOTCONN), as when a network mount drops or the server of a FUSE
    // folder ends, opens root() again, as the next launch would, and says so; false while the open root answers.
    // Fails as the open does while the folder is not back. Files opened before stay on the lost mount.
    bool reattach() const;
    // The full path, for showing or handing out. The file need not exist.
    Path url(const LibraryPath& path) const;

    // Fails with missingAudio when there is no such file, and with storeUnavailable when it cannot be opened.
    FileDescriptor readHandle(const LibraryPath& path) const;
    // The same for reading and writing a file that is there.
    FileDescriptor updateHandle(const LibraryPath& path) const;
    bool hasEntry(const LibraryPath& path) const { return entryIdentity(path).has_value(); }
    std::optional<FileIdentity> entryIdentity(const LibraryPath& path) const;
    // Sorted. Only the working folders of captures, PostSnapshots and ExportLocks may be listed.
    std::vector<std::string> names(LibraryFolder folder) const;
    // Whether a recording's file, a recorded source track or the audio of an unfinished capture is in the library's
    // folders.
    bool holdsSavedAudio() const;
    // Whether the library's file system is mounted read-only, so that nothing can be saved in it.
    bool isReadOnly() const;

    // Nothing for a file that is empty, is not regular or has a second link.
    std::optional<LibraryFileStamp> findStamp(const FileDescriptor& file) const;
    // The same, but an empty file has a stamp: for a file that is only ever removed, never trusted.
    std::optional<LibraryFileStamp> findStampOfAnySize(const FileDescriptor& file) const;
    // Where findStamp() has nothing, stamp() fails with SpeakerError::invalidSource, captureStamp() with changedAudio.
    LibraryFileStamp stamp(const FileDescriptor& file) const;
    LibraryFileStamp captureStamp(const FileDescriptor& file) const;
    LibraryFileStamp captureStamp(const LibraryPath& path) const { return captureStamp(readHandle(path)); }
    // The same for a list, which looks once at the entry and once at the file it opens: nothing when there is no
    // such entry, and an entry that is no regular file is refused as by hasEntry(), without being opened. It begins
    // in `folder` where that holds the path.
    std::optional<LibraryFileStamp> listedStamp(const LibraryPath& path, const HeldFolder* folder = nullptr) const;
    // Also of an empty file.
    FileIdentity identity(const FileDescriptor& file) const;
    // Whether `file` still has `stamp` and `path` still names it. Fails as readHandle() does.
    bool isUnchanged(const LibraryPath& path, const FileDescriptor& file, const LibraryFileStamp& stamp) const;
    // Reads the whole file. Fails with changedAudio when it changes meanwhile.
    MeasuredAudio measureAudio(const LibraryPath& path, const std::stop_token& stop = {}) const;

    // A new, empty file; an existing one is refused.
    FileDescriptor create(const LibraryPath& path, bool readable) const;
    // Makes the names of new files durable; fails with storeUnavailable.
    void syncFolder(LibraryFolder folder) const;
    // Replaces the file in one step, durably.
    void writeCache(std::string_view data, const LibraryPath& path) const;
    // Replaces the file in one step, as writeCache() does, without waiting for the disk: a death of the process loses
    // nothing of it, a power cut may, until syncCache() has made it durable.
    void replaceCache(std::string_view data, const LibraryPath& path) const;
    // Makes the file that `path` names now, and its name, durable.
    void syncCache(const LibraryPath& path) const;
    // Removes what writeCache() left in `folder`, a listable one, when the process died while it wrote. Only while
    // nothing writes there.
    void removeInterruptedWrites(LibraryFolder folder) const;
    // A new file with the first `bytes` of `source`, which must have as many (changedAudio). A failure leaves none.
    void cloneFile(const FileDescriptor& source, std::int64_t bytes, const LibraryPath& path,
                   const std::stop_token& stop = {}) const;
    // Never replaces. storeUnavailable means that the file has moved but the move may not be on the disk.
    void move(const LibraryPath& from, const LibraryPath& to) const;
    // Makes a move that failed with storeUnavailable durable, as far as the disk now says.
    void syncMove(const LibraryPath& from, const LibraryPath& to) const;

    // For every removal, an absent file is success.
    void remove(const LibraryPath& path) const;
    // Only while `path` names the file that `handle` has open.
    void removeCreated(const LibraryPath& path, const FileDescriptor& handle) const;
    // False, with nothing removed, when another file has the name.
    bool removeIdentified(const LibraryPath& path, FileIdentity identity) const;
    void removePostOwned(const LibraryPath& path, const Uuid& jobID, const Uuid& chunkID) const;
    void removeSourceOwned(const LibraryPath& path, const Uuid& sessionID, const Uuid& artifactID) const;
    void validatePostOwner(const LibraryPath& path, const Uuid& jobID, const Uuid& chunkID) const;
    void validateSourceOwner(const LibraryPath& path, const Uuid& sessionID, const Uuid& artifactID) const;

    // The lock lasts until the descriptor is closed; the file stays. Neither call waits.
    std::optional<FileDescriptor> lease(const LibraryPath& path) const;
    // `name` is an entry of the root folder.
    std::optional<FileDescriptor> rootLease(const std::string& name) const;
    // Whether a holder has the lease at `path` now. It makes no file and takes nothing, so that a list can tell what
    // is in use also where the library cannot be written.
    bool isLeased(const LibraryPath& path) const;
    // Removes the lock file of work that can never run again, while holding it, so that no holder is cut off. One
    // that another holder has stays, as does an absent one.
    void removeFreeLease(const LibraryPath& path) const;
    void removeFreeRootLease(const std::string& name) const;

private:
    friend class Quarantine;
    struct Anchor;
    struct Attachment;

    static std::shared_ptr<const Attachment> attach(const Path& root);
    std::shared_ptr<const Attachment> attached() const;
    dev_t rootDevice() const;

    FileDescriptor openFolder(LibraryFolder folder) const;
    FileDescriptor openExisting(const LibraryPath& path, int access) const;
    void replaceIn(const FileDescriptor& folder, std::string_view data, const LibraryPath& path, bool durably) const;
    FileIdentity identityOf(const struct stat& status) const;
    std::optional<FileIdentity> identityAt(const FileDescriptor& folder, const std::string& name) const;
    bool removeAt(const FileDescriptor& folder, const std::string& name, FileIdentity identity) const;
    static std::optional<FileDescriptor> leaseAt(const FileDescriptor& folder, const std::string& name,
                                                 bool singleLink = false);
    void removeFreeLeaseAt(const FileDescriptor& folder, const std::string& name, bool singleLink) const;
    FileIdentity ownedIdentity(const LibraryPath& path, const FileOwnerAttribute& kind, const Uuid& owner,
                               const Uuid& item) const;

    std::shared_ptr<Anchor> anchor_;
};

} // namespace orvane
