#pragma once

#include "core/library/CaptureSaveKind.h"
#include "local/library/LibraryAsset.h"
#include "local/library/SafeLibraryPaths.h"
#include "platform/database/SQLiteDatabase.h"

namespace orvane {

// Makes an import depend on another recording, which must stay out of the trash and keep this audio.
struct ImportRequirement {
    Uuid recordingID;
    std::string fingerprint;

    bool isMet(SQLiteDatabase& db) const;
};

// An import whose copy has been verified, as its journal row describes it.
struct ValidatedImport {
    Uuid id;
    std::string title;
    Date createdAt;
    // With its final path.
    LibraryAsset asset;
    std::optional<CaptureSaveKind> captureKind;
    std::optional<ImportRequirement> requiring;
    // Taken while the file was staged.
    LibraryFileStamp landed;
};

// Turns the journal row of `import` into a recording, inside the caller's write. It touches no file.
// Fails with changedAudio when the row, the file at the final path or the requirement is no longer as it was.
void commitImport(SQLiteDatabase& db, const SafeLibraryPaths& paths, const ValidatedImport& import);

// Ties the live jobs of the capture `id` that have no binding yet to its saved audio, inside the caller's write.
void bindLiveJobs(SQLiteDatabase& db, const Uuid& id, const LibraryAsset& asset);

} // namespace orvane
