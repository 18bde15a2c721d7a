#pragma once

#include "base/Uuid.h"

#include <vector>

namespace orvane {

class DatabaseQueue;
class ProviderConfiguration;
class SQLiteDatabase;

// The uploaded files of one key and one Gemini service whose deletion has failed and is to be tried again.
// Each call is one blocking write. Any thread may call; it must not outlive the library.
class GeminiCleanupJournal {
public:
    // Reads nothing. Fails with PostTranscriptionError: unauthorized without a key, invalidDestination off Gemini.
    GeminiCleanupJournal(DatabaseQueue& database, const ProviderConfiguration& configuration);

    // Those that were tried longest ago first.
    std::vector<Uuid> pending(int limit) const;
    // Counts one more try. False when the file is not to be tried again.
    bool reserveRetry(const Uuid& file) const;
    // `status` is absent when there was no answer. Nothing is kept for a key that is no longer active.
    void failed(const Uuid& file, std::optional<int> status, bool retry) const;
    void resolved(const Uuid& file) const;

    // Forgets the files that are too old or were tried too often, and all but the newest. Call it within a write.
    static void prune(SQLiteDatabase& db);

private:
    DatabaseQueue* database_;
    Uuid credential_;
    std::string serviceHash_;
};

} // namespace orvane
