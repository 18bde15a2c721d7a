#pragma once

namespace orvane {

// What opening a library made of the work that a crash had interrupted.
struct RecoveryReport {
    // Imports that were committed, rolled back, or left as they are because nothing could be proved.
    int recovered = 0;
    int abandoned = 0;
    int unresolved = 0;
    // Permanent deletions still have files to remove.
    bool deletionCleanupPending = false;
    // Recordings whose permanent deletion was cut short before it committed, and which are kept.
    int erasuresUndone = 0;
    // Transcriptions that were running, and now wait for the user to resume them.
    int interruptedPostJobs = 0;

    bool operator==(const RecoveryReport&) const = default;
};

} // namespace orvane
