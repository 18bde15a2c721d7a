#pragma once

#include "local/library/SafeLibraryPaths.h"

namespace orvane {

class DatabaseQueue;

// Marks the transcriptions that have lost their process as interrupted, and says how many. Nothing is sent again.
// The working files that nobody needs any more are removed, also when the marking fails.
int recoverPostJobs(DatabaseQueue& database, const SafeLibraryPaths& paths);

} // namespace orvane
