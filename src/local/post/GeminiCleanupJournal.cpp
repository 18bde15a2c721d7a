/*
 * Keeps database rows for uploaded files whose deletion failed, each bound to a credential and to
 * a hash of the service address. A failed deletion adds a row; a later pass lists rows with
 * pending, claims each with reserveRetry, and then reports failed or resolved. Age, retry count
 * and table size limit what is kept, and pruning runs inside the same write as the listing or the
 * failure report.
 */
#include "local/post/GeminiCleanupJournal.h"

#include "base/Bytes.h"
#include "base/Sha256.h"
#include "core/post/PostTranscriptionError.h"
#include "core/providers/ProviderConfiguration.h"
#include "core/providers/ProviderEndpoints.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

namespace {

constexpr double lifetimeSeconds = 54 * 3600;
constexpr int maximumRetries = 5;
constexpr int maximumRows = 128;

} // namespace

GeminiCleanupJournal::GeminiCleanupJournal(DatabaseQueue& database, const ProviderConfiguration& configuration)
    : database_(&database) {
    require(configuration.credential().has_value(), PostTranscriptionError::unauthorized);
    require(configuration.fields().usesGeminiAudio(), PostTranscriptionError::invalidDestination);
    credential_ = configuration.credential()->id;
    auto base = endpoints::geminiBase(configuration.fields().http);
    // The path is rebuilt with one form of outer slashes because the hash must come out the same
    // each time for rows to be found again.
    base.path = "/" + base.trimmedPath() + "/";
    serviceHash_ = bytesOf(Sha256().update(base.string()).finish());
}

std::vector<Uuid> GeminiCleanupJournal::pending(int limit) const {
    // A write although it returns a list, because pruning deletes rows first.
    return database_->write([&](SQLiteDatabase& db) {
        prune(db);
        std::vector<Uuid> files;
        // SQLite takes a negative LIMIT as no limit, hence the clamp to 0.
        for (const auto& row : db.rows("SELECT file_id FROM gemini_file_cleanup WHERE credential_id=? "
                                       "AND service_hash=? ORDER BY attempted_at, retry_count, rowid LIMIT ?",
                                       {credential_, Blob{serviceHash_}, std::max(limit, 0)}))
            if (const auto file = row.find<Uuid>("file_id"))
                files.push_back(*file);
        return files;
    });
}

bool GeminiCleanupJournal::reserveRetry(const Uuid& file) const {
    const auto now = Date::now();
    return database_->write([&](SQLiteDatabase& db) {
        // Test and count are one statement, so two callers cannot both take the last try. A row at
        // 4 becomes 5 and gives true; at 5 no row changes and the result is false.
        return db.run("UPDATE gemini_file_cleanup SET retry_count=retry_count+1,attempted_at=? WHERE file_id=? "
                      "AND credential_id=? AND service_hash=? AND first_failed_at>? AND retry_count<?",
                      {now, file, credential_, Blob{serviceHash_}, now + -lifetimeSeconds, maximumRetries}) == 1;
    });
}

void GeminiCleanupJournal::failed(const Uuid& file, std::optional<int> status, bool retry) const {
    const auto now = Date::now();
    database_->write([&](SQLiteDatabase& db) {
        // A retry changes only the status, since reserveRetry has already moved the count and the
        // time. A first failure selects from the active credentials, so an inactive key inserts
        // nothing, and a file already listed keeps its first failure time.
        if (retry)
            db.run("UPDATE gemini_file_cleanup SET last_status=? WHERE file_id=? AND credential_id=? "
                   "AND service_hash=?",
                   {status, file, credential_, Blob{serviceHash_}});
        else
            db.run("INSERT INTO gemini_file_cleanup(file_id,credential_id,service_hash,last_status,attempted_at,"
                   "first_failed_at) SELECT ?,id,?,?,?,? FROM provider_credentials WHERE id=? AND state='active' "
                   "ON CONFLICT(file_id) DO NOTHING",
                   {file, Blob{serviceHash_}, status, now, now, credential_});
        prune(db);
    });
}

void GeminiCleanupJournal::resolved(const Uuid& file) const {
    database_->write([&](SQLiteDatabase& db) {
        db.run("DELETE FROM gemini_file_cleanup WHERE file_id=? AND credential_id=? AND service_hash=?",
               {file, credential_, Blob{serviceHash_}});
    });
}

void GeminiCleanupJournal::prune(SQLiteDatabase& db) {
    db.run("DELETE FROM gemini_file_cleanup WHERE first_failed_at<=? OR retry_count>=?",
           {Date::now() + -lifetimeSeconds, maximumRetries});
    // The limit of 128 rows covers the whole table, across all keys and services; rowid settles
    // equal times.
    db.run("DELETE FROM gemini_file_cleanup WHERE rowid NOT IN "
           "(SELECT rowid FROM gemini_file_cleanup ORDER BY first_failed_at DESC, rowid DESC LIMIT ?)",
           {maximumRows});
}

} // namespace orvane
