#include "local/post/GeminiCleanupJournal.h"

namespace orvane {

namespace {

constexpr double lifetimeSeconds = 54 * 3600;
constexpr int maximumRetries = 5;
constexpr int maximumRows = 128;

} // namespace

void GeminiCleanupJournal::prune(SQLiteDatabase& db) {
    db.run("DELETE FROM gemini_file_cleanup WHERE first_failed_at<=? OR retry_count>=?",
           {Date::now() + -lifetimeSeconds, maximumRetries});
    db.run("DELETE FROM gemini_file_cleanup WHERE rowid NOT IN "
           "(SELECT rowid FROM gemini_file_cleanup ORDER BY first_failed_at DESC, rowid DESC LIMIT ?)",
           {maximumRows});
}

} // namespace orvane
