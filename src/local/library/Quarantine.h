#pragma once

#include "local/library/SafeLibraryPaths.h"

namespace orvane {

struct QuarantineMove {
    // Of the file at its new place; nothing when no regular file is found there.
    std::optional<FileIdentity> identity;
    // Whether both folders were flushed. The file has moved either way.
    bool synced = false;
};

// The folders in which permanent deletions park files until their transaction has committed: one for each deletion,
// with its lock file. No move replaces a file. Fails as SafeLibraryPaths does. Thread-safe.
class Quarantine {
public:
    explicit Quarantine(SafeLibraryPaths paths) : paths_(std::move(paths)) {}

    // 1 to 128 characters that name an entry of one folder.
    static bool isValidName(std::string_view name);

    // The deletions that have a folder.
    std::vector<Uuid> folders() const;

    // Makes the folder of a new deletion and puts its lease in place with `content` in it, synced and locked: a
    // deletion's lease never names nothing while it could be cut short.
    FileDescriptor placeLease(const Uuid& deletion, std::string_view content) const;
    // The lease that a deletion placed; nothing while another holder has it, or while the deletion's folder has none.
    std::optional<FileDescriptor> lease(const Uuid& deletion) const;
    // Of a folder that no running deletion holds, as at the opening of the library: puts in place the lease that
    // a deletion cut short was placing, unless nothing was written in it yet. Whether the folder has a lease now;
    // without one, the deletion was cut short before it named anything, or someone removed its lease.
    bool adoptLease(const Uuid& deletion) const;
    // Makes the lease of a deletion whose journal speaks for it, when it has none. Nothing while another holds it.
    std::optional<FileDescriptor> renewLease(const Uuid& deletion) const;
    // Removes what removeFolder() left when it was cut short.
    void removeLeftovers() const;
    QuarantineMove moveIn(const LibraryPath& path, const Uuid& deletion, const std::string& name) const;
    // Nothing when the name is invalid or the deletion has no folder.
    std::optional<QuarantineMove> moveOut(const Uuid& deletion, const std::string& name, const LibraryPath& path) const;

    // Both give nothing when the folder or the file is absent.
    std::optional<FileDescriptor> readHandle(const Uuid& deletion, const std::string& name) const;
    std::optional<FileIdentity> entryIdentity(const Uuid& deletion, const std::string& name) const;
    // False, with nothing removed, when another file has the name. An absent file is success.
    bool removeIdentified(const Uuid& deletion, const std::string& name, FileIdentity identity) const;
    // Takes the folder out of the deletions' reach, then removes its lease, the leftovers of a lease being placed and
    // the folder, which fails with storeUnavailable while it holds anything else.
    void removeFolder(const Uuid& deletion) const;

private:
    std::optional<FileDescriptor> findFolder(const Uuid& deletion) const;
    FileDescriptor makeFolder(const Uuid& deletion) const;
    std::optional<FileIdentity> regularFileAt(const FileDescriptor& folder, const std::string& name) const;

    SafeLibraryPaths paths_;
};

} // namespace orvane
