#pragma once

#include <filesystem>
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

// A file of the user's that an export cut short was replacing, left under one of the export's names, as the target's
// place holds another file now.
struct KeptExportFile {
    std::filesystem::path path;
    // False for what an earlier version left, whose record did not say what its names held: it may be the user's.
    bool certain = true;

    bool operator==(const KeptExportFile&) const = default;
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
    std::vector<KeptExportFile> keptExportFiles;

    bool operator==(const RecoveryReport&) const = default;
};

} // namespace orvane
