#pragma once

#include "base/JsonFields.h"
#include "platform/files/FileDescriptor.h"

#include <cstdint>
#include <optional>

namespace orvane {

// Which file an entry is. Device numbers can change at a reboot, so `device` is relative to the device of a root
// folder: 0 when it is the same.
struct FileIdentity {
    std::int64_t device = 0;
    std::uint64_t inode = 0;

    static FileIdentity of(const struct stat& status, dev_t rootDevice);

    bool operator==(const FileIdentity&) const = default;
};

// A file and the state it was in: equal stamps mean the same file, unchanged.
// The files of a library are stamped through SafeLibraryPaths, which knows the root's device.
struct LibraryFileStamp {
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t bytes = 0;
    std::int64_t modified = 0;
    std::int64_t modifiedNanos = 0;
    std::int64_t changed = 0;
    std::int64_t changedNanos = 0;

    // Nothing unless `file` is a regular file that has content and exactly one link.
    // A stamp that is never stored may pass 0 as `rootDevice`.
    static std::optional<LibraryFileStamp> of(const FileDescriptor& file, dev_t rootDevice);
    // The same, also of an empty file: for a file that is only ever removed, never trusted.
    static std::optional<LibraryFileStamp> ofAnySize(const FileDescriptor& file, dev_t rootDevice);
    // As of(), from the status that fstat() gave for a file.
    static std::optional<LibraryFileStamp> of(const struct stat& status, dev_t rootDevice);

    FileIdentity identity() const { return {device, inode}; }
    // Equal but for the change time, which a rename moves.
    bool equalsAfterMove(const LibraryFileStamp& other) const;

    bool operator==(const LibraryFileStamp&) const = default;
    ORVANE_JSON_FIELDS(device, inode, bytes, modified, modifiedNanos, changed, changedNanos)
};

} // namespace orvane
