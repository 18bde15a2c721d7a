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

    // Both create the deletion's folder. The lease is nothing while another holder has it.
    std::optional<FileDescriptor> lease(const Uuid& deletion) const;
    QuarantineMove moveIn(const LibraryPath& path, const Uuid& deletion, const std::string& name) const;
    // Nothing when the name is invalid or the deletion has no folder.
    std::optional<QuarantineMove> moveOut(const Uuid& deletion, const std::string& name, const LibraryPath& path) const;

    // Both give nothing when the folder or the file is absent.
    std::optional<FileDescriptor> readHandle(const Uuid& deletion, const std::string& name) const;
    std::optional<FileIdentity> entryIdentity(const Uuid& deletion, const std::string& name) const;
    // False, with nothing removed, when another file has the name. An absent file is success.
    bool removeIdentified(const Uuid& deletion, const std::string& name, FileIdentity identity) const;
    // Removes the lock file and then the folder, which fails with storeUnavailable while it holds anything else.
    void removeFolder(const Uuid& deletion) const;

private:
    std::optional<FileDescriptor> findFolder(const Uuid& deletion) const;
    FileDescriptor makeFolder(const Uuid& deletion) const;
    std::optional<FileIdentity> regularFileAt(const FileDescriptor& folder, const std::string& name) const;

    SafeLibraryPaths paths_;
};

} // namespace orvane
