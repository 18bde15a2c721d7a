#pragma once

#include "platform/database/SQLiteDatabase.h"

namespace orvane {

// The uploaded files whose deletion at the provider has failed and is to be tried again.
class GeminiCleanupJournal {
public:
    // Forgets the files that are too old or were tried too often, and all but the newest. Call it within a write.
    static void prune(SQLiteDatabase& db);
};

} // namespace orvane
