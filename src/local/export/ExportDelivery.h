#pragma once

#include "base/Enum.h"
#include "local/library/SafeLibraryPaths.h"

#include <functional>
#include <stop_token>

namespace orvane {

class ExportStaging;

ORVANE_ENUM(AudioExportError, encoderFailure, insufficientSpace, unsupportedChannelCount, outputTooLarge, targetChanged,
            replacedOnCancel);

// Where a test may stop a delivery, through SafeLibraryPaths::faults(): just before the rename that puts the export in
// the target's place, just after it, and once the export is written down as standing.
ORVANE_ENUM(ExportFault, beforeRename, afterRename, afterDelivered);

// A file that the user has chosen to write, and what was there when they agreed to.
class ExportTarget {
public:
    // Call it as the save dialog returns. The links in the folder's path are resolved now and never followed again.
    static ExportTarget confirm(const Path& chosen);

    const Path& path() const { return path_; }
    // Whether `entry`, which is nothing for an absent file, is still what was confirmed.
    bool isStill(const std::optional<struct stat>& entry) const;

private:
    Path path_;
    std::optional<struct stat> confirmed_;
};

// The one road by which a file leaves the library. The result is staged beside the target and takes its place in
// one step, so a failure or a cancellation leaves the target as it was and nothing else behind. What each of its names
// holds is written down in the library first, so that the next open puts back what an export cut short was
// replacing, and removes what it left (ExportStaging).
//
// Fails with LocalLibraryError::unsafePath for a target in the library, behind a link, or that is not a plain file
// with one name, and with AudioExportError's targetChanged or insufficientSpace; with the system's error where the
// folder's mount was lost, which is no fault of the path; and with replacedOnCancel where a
// cancel came as the result took the place of a file that the folder could neither swap with it nor keep under a
// second name: the export then stays. Calls block.
class ExportDelivery {
public:
    ExportDelivery(ExportTarget target, SafeLibraryPaths library, std::stop_token stop = {})
        : target_(std::move(target)), library_(std::move(library)), stop_(std::move(stop)) {}

    const std::stop_token& stop() const { return stop_; }

    // `produce` fills the empty staged file. `validate` throws if the source has changed, just before the commit.
    void deliver(const std::function<void(const FileDescriptor&)>& produce,
                 const std::function<void()>& validate = {}) const;

    // More than `limit` bytes fail with SummaryError::invalidSource.
    void write(std::string_view data, std::size_t limit) const;

    // Fails with changedAudio unless what is copied has that fingerprint and size.
    void copyVerified(const FileDescriptor& source, std::string_view fingerprint, std::int64_t byteCount,
                      const std::function<void()>& validate = {}) const;

private:
    FileDescriptor openFolder() const;
    void seal(const FileDescriptor& folder, const std::string& staged) const;
    void commit(const FileDescriptor& folder, ExportStaging& staging) const;

    ExportTarget target_;
    SafeLibraryPaths library_;
    std::stop_token stop_;
};

} // namespace orvane
