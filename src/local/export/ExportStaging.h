#pragma once

#include "local/library/RecoveryReport.h"
#include "local/library/SafeLibraryPaths.h"

#include <sys/stat.h>

#include <functional>

namespace orvane {

// Opens `folder` to be walked through, one name at a time from "/", never by a link. `onEach` sees every folder on the
// way, the last included. Fails with std::system_error.
FileDescriptor openPassage(const Path& folder, const std::function<void(const FileDescriptor&)>& onEach = {});

// A file as an export tells it again in a folder of the user's: by the numbers that a rename or a second name leaves
// as they are.
struct ExportedFile {
    ino_t inode = 0;
    off_t bytes = 0;
    struct timespec modified{};

    static ExportedFile of(const struct stat& status) { return {status.st_ino, status.st_size, status.st_mtim}; }
    bool isAt(const std::optional<struct stat>& entry) const;
};

// What an export has written down of the names it uses in the user's folder: the target, the staged file, and the
// second name of what it replaces. Each step is written down before the step that it makes safe, so that the end of
// an export, or the next open after a kill, can tell what each name holds.
struct ExportRecord {
    Path folder;
    std::string target;
    // What the target held as the export began.
    std::optional<ExportedFile> replaced;
    // The staged file, once it is complete and may take the target's place.
    std::optional<ExportedFile> produced;
    // Whether the export stands: what it replaced may go.
    bool delivered = false;
    // Written by an earlier version, which noted the folder alone.
    bool folderOnly = false;

    std::string header() const;
    // Nothing for a record cut short before its first lines were whole, which names nothing. Fails with
    // storeUnavailable for what is no record.
    static std::optional<ExportRecord> parse(std::string_view text);
};

// The names under which an export stages its file in the user's folder, written down in the library before that file
// exists and kept there until the folder is in order again, so that what an export cut short leaves behind can be
// found, and a file that it was replacing put back. A library that is full or read-only takes no record: the export
// then goes on with what it knows in memory, and only a kill in its midst leaves its names behind.
class ExportStaging {
public:
    // `replaced` is what the target holds now, nothing where it has no file. Fails with storeUnavailable or the error
    // of the library's files.
    ExportStaging(SafeLibraryPaths library, const Path& folder, const std::string& target,
                  const std::optional<struct stat>& replaced);
    // The record goes only where settle() has left nothing of the export's behind.
    ~ExportStaging();
    ExportStaging(const ExportStaging&) = delete;
    ExportStaging& operator=(const ExportStaging&) = delete;

    const std::string& name() const { return name_; }
    // Where a file that the export replaces is kept, beside the staged one, until the export stands.
    static std::string keptNameOf(const std::string& staged) { return staged + ".replaced"; }

    // Each is on the library's disk when it returns, and fails where it cannot be.
    void noteProduced(const struct stat& staged);
    void noteDelivered();

    // Puts the folder in order, as the next open would: an export that does not stand is taken out of the target's
    // place and what it replaced is put back; what is left of the export goes. Fails where a step does, leaving the
    // record for the next open.
    void settle(const FileDescriptor& folder);

    // For the open of a library: settles the exports that no process holds any longer, and removes their records.
    // Only a folder still reached without a link is touched. A record whose folder is gone goes; one whose folder
    // cannot be reached now, or that could not be settled, stays for the next open. The open waits on the folders for
    // folderPatience in all: a settling that waits on a mount which does not answer holds its record and ends once the
    // mount answers, and the records not begun by then stay. Returns the user's files that are left under one of an
    // export's names, as the target's place holds another file.
    static std::vector<KeptExportFile> settleAbandoned(const SafeLibraryPaths& library);

private:
    void writeDown();
    void append(std::string_view entry);

    SafeLibraryPaths library_;
    LibraryPath recordPath_;
    ExportRecord record_;
    FileDescriptor lease_;
    std::string name_;
    bool settled_ = false;
};

} // namespace orvane
