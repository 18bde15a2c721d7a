#pragma once

#include "local/library/SafeLibraryPaths.h"

#include <functional>

namespace orvane {

// Opens `folder` to be walked through, one name at a time from "/", never by a link. `onEach` sees every folder on the
// way, the last included. Fails with std::system_error.
FileDescriptor openPassage(const Path& folder, const std::function<void(const FileDescriptor&)>& onEach = {});

// The name under which an export stages its file in the user's folder, written down in the library before that file
// exists and held there until the export has ended, so that what a killed export leaves behind can be found again.
// The staged file itself belongs to the caller, who removes it before this ends. A library that is full or read-only
// takes no record, and the export goes on without one.
class ExportStaging {
public:
    // Fails with storeUnavailable or the error of the library's files.
    ExportStaging(SafeLibraryPaths library, const Path& folder);
    ~ExportStaging();
    ExportStaging(const ExportStaging&) = delete;
    ExportStaging& operator=(const ExportStaging&) = delete;

    const std::string& name() const { return name_; }
    // Where a file that the export replaces is kept, beside the staged one, until the export stands.
    static std::string keptNameOf(const std::string& staged) { return staged + ".replaced"; }

    // For the open of a library: removes the staged files of exports that no process holds any longer, the files
    // that they kept of what they replaced, and what was written down of them. Only a plain file under our name in the
    // folder written down goes, and only where that folder is still reached without a link. A record whose folder is
    // gone goes too; one whose folder cannot be reached now stays for the next open.
    static void removeAbandoned(const SafeLibraryPaths& library);

private:
    void writeDown(const Path& folder);

    SafeLibraryPaths library_;
    LibraryPath record_;
    FileDescriptor lease_;
    std::string name_;
};

} // namespace orvane
