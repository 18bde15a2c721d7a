#pragma once

#include "local/library/RecoveryReport.h"
#include "local/library/SafeLibraryPaths.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

// Settles the imports that a crash interrupted. One that was not yet validated is rolled back; one whose file still
// proves to be the verified copy is committed; whatever cannot be proved stays as it is and counts as unresolved.
// An import or capture that is still running is passed over. It fails only when the journal cannot be read.
//
// With `onlyID` it settles that import alone and takes no lock: the caller holds that of the capture.
RecoveryReport recoverImports(DatabaseQueue& database, const SafeLibraryPaths& paths,
                              const std::optional<Uuid>& onlyID = {});

// An import that recovery could neither finish nor undo, as the user may see it.
struct UnresolvedImport {
    Uuid id;
    std::string title;
    Date createdAt;
    // Of the copy that it left in the library; 0 when there is none.
    std::int64_t bytes = 0;

    bool operator==(const UnresolvedImport&) const = default;
};

// Oldest first, without those that are running now and those of captures, which capture recovery settles.
std::vector<UnresolvedImport> unresolvedImports(DatabaseQueue& database, const SafeLibraryPaths& paths);
// Removes, under its lock, the copy that each import left and then its journal row. A file in Audio goes only while no
// recording names it, and the file that was imported is never touched. Stops at the first failure, which is
// storeUnavailable for an import that is running.
void discardUnresolvedImports(DatabaseQueue& database, const SafeLibraryPaths& paths, std::span<const Uuid> ids);

} // namespace orvane
