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

} // namespace orvane
