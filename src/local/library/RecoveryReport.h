#pragma once

#include <string>
#include <vector>

namespace orvane {

// A recording that an erasure cut short has kept.
struct KeptRecording {
    std::string title;
    // Whether the erasure made it 不共享, which it stays.
    bool unshared = false;
    // Whether it is still shared, the erasure having been cut short before agents lost it, and must be made 不共享
    // once sharing follows the library (LocalLibrary::unshareKeptErasures).
    bool unshareOwed = false;
    // False for an erasure cut short before it named its recordings, or whose lease someone removed: its recordings
    // are kept as they were, but which they are is not known. It has no title.
    bool named = true;

    bool operator==(const KeptRecording&) const = default;
};

// What opening a library made of the work that a crash had interrupted.
struct RecoveryReport {
    // Imports that were committed, rolled back, or left as they are because nothing could be proved.
    int recovered = 0;
    int abandoned = 0;
    int unresolved = 0;
    // Permanent deletions still have files to remove.
    bool deletionCleanupPending = false;
    // Recordings whose permanent deletion was cut short before it committed, and which are kept.
    std::vector<KeptRecording> erasuresUndone;
    // Transcriptions that were running, and now wait for the user to resume them.
    int interruptedPostJobs = 0;

    bool operator==(const RecoveryReport&) const = default;
};

} // namespace orvane
