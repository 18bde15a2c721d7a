/*
 * Reads and writes the database rows behind the provider settings, and moves each key through its
 * states. Readers check a payload's size before decoding it and compare what it says with the
 * columns beside it, so a row that contradicts itself is an error and not an answer. A key's row
 * starts as 'pending' in journalKey(), turns 'active' in activateKey(), becomes 'cleanup' in
 * markKeyForDeletion() and is removed by forgetKey(). Nothing is cached here, so a check and the
 * write that relies on it must share one transaction.
 */
#include "local/providers/ProviderTables.h"

#include "base/Json.h"
#include "local/providers/ProviderStoreError.h"
#include "platform/database/SQLiteDatabase.h"

namespace orvane::providerTables {

namespace {

using enum ProviderStoreError;

// The limit applies to the encoded bytes and is checked before decoding, so an oversized row costs
// no parsing.
template <class T>
T payloadOf(const SQLiteRow& row, std::size_t limit) {
    const auto payload = row.get<std::string>("payload", unavailable);
    require(payload.size() <= limit, unavailable);
    return decodeJson<T>(payload);
}

} // namespace

ProviderConfigurations configurations(SQLiteDatabase& database) {
    ProviderConfigurations saved;
    for (const auto& row : database.rows("SELECT purpose, revision, payload FROM provider_settings")) {
        const auto purpose = row.get<ProviderPurpose>("purpose", unavailable);
        auto configuration = payloadOf<ProviderConfiguration>(row, ProviderConfiguration::maximumEncodedBytes);
        // Purpose and revision are stored twice, as columns and inside the payload. The columns
        // serve the WHERE clause of replaceConfiguration(), so a payload that disagrees with them
        // would let an update replace something other than what was read.
        require(configuration.fields().purpose == purpose &&
                    configuration.revision() == row.get<std::int64_t>("revision", unavailable),
                unavailable);
        saved.emplace(purpose, std::move(configuration));
    }
    // A purpose without a row is an error here, so callers can look up any purpose without
    // handling a gap.
    require(saved.size() == allCases<ProviderPurpose>().size(), unavailable);
    return saved;
}

// The revision in the WHERE clause makes this a compare-and-swap. Writing revision 5 matches only
// a row that still holds 4; if another save has already stored 5, no row changes and the result is
// `conflict`. A purpose without a row ends the same way.
void replaceConfiguration(SQLiteDatabase& database, const ProviderConfiguration& configuration) {
    const int changed =
        database.run("UPDATE provider_settings SET revision=?, payload=? WHERE purpose=? AND revision=?",
                     {configuration.revision(), Blob{configuration.encoded()}, configuration.fields().purpose,
                      configuration.revision() - 1});
    require(changed == 1, conflict);
}

RecordingMode recordingMode(SQLiteDatabase& database) {
    return database.value<RecordingMode>("SELECT mode FROM recording_preferences WHERE id=1")
        .value_or(RecordingMode::audioOnly);
}

// The table holds one row, with id 1, which is replaced whole. The values go in by position, so
// the statement depends on the table's column order.
void setRecordingMode(SQLiteDatabase& database, RecordingMode mode) {
    database.run("INSERT OR REPLACE INTO recording_preferences VALUES(1,?)", {mode});
}

std::optional<CredentialReference> reference(SQLiteDatabase& database, Uuid id, bool requireActive) {
    const auto row = database.firstRow("SELECT payload,state FROM provider_credentials WHERE id=?", {id});
    if (!row)
        return std::nullopt;
    // The state is checked before the payload is decoded, so a key that is pending or marked for
    // deletion is `invalidCredential` whatever its payload holds. A missing row has already
    // returned nothing, even with `requireActive`.
    require(!requireActive || row->find<std::string>("state") == "active", invalidCredential);
    auto key = payloadOf<CredentialReference>(*row, maximumReferenceBytes);
    require(key.id == id, unavailable);
    return key;
}

// A key without a row compares as an empty optional and gives false, while one that exists but is
// not active throws.
bool isCurrent(SQLiteDatabase& database, const CredentialReference& key) {
    return reference(database, key.id, true) == key;
}

std::optional<CredentialBackendTarget> target(SQLiteDatabase& database, Uuid id) {
    const auto bytes = database.value<std::string>("SELECT backend FROM provider_credentials WHERE id=?", {id});
    if (!bytes)
        return std::nullopt;
    // Unlike the payloads, an oversized target is reported as an error of the credential backend
    // and not as `unavailable`.
    require(bytes->size() <= CredentialBackendTarget::maximumEncodedBytes, CredentialBackendError::invalidTarget);
    return decodeJson<CredentialBackendTarget>(*bytes);
}

// Two kinds of key qualify: those whose state is not 'active', and active ones that queueKey() has
// listed. The first kind includes a key that was journalled but never activated, so an interrupted
// save needs no entry in provider_cleanup to be found.
std::vector<Uuid> pending(SQLiteDatabase& database) {
    std::vector<Uuid> ids;
    for (const auto& row : database.rows("SELECT id FROM provider_credentials WHERE state!='active' "
                                         "OR id IN (SELECT credential_id FROM provider_cleanup)"))
        ids.push_back(row.get<Uuid>("id", unavailable));
    return ids;
}

// `waiting` uses the same condition as pending(), so the two must change together.
std::vector<UnlocatedCredential> unlocated(SQLiteDatabase& database) {
    std::vector<UnlocatedCredential> keys;
    for (const auto& row :
         database.rows("SELECT id, state!='active' OR id IN (SELECT credential_id FROM provider_cleanup) AS waiting "
                       "FROM provider_credentials WHERE backend IS NULL ORDER BY id"))
        keys.push_back({row.get<Uuid>("id", unavailable), row.get<bool>("waiting", unavailable)});
    return keys;
}

// Goes through configurations() and its checks, so a damaged settings row throws. Answering false
// instead would let markKeyForDeletion() give up a key that may still be in use.
bool isConfigured(SQLiteDatabase& database, Uuid id) {
    return std::ranges::any_of(configurations(database), [&](const auto& entry) {
        const auto& key = entry.second.credential();
        return key && key->id == id;
    });
}

// The three tables hold the pins of different kinds of job, and one pin in any of them is enough.
// A new kind of pin must be added here too, or its key could be deleted under a running job.
bool isPinned(SQLiteDatabase& database, Uuid id) {
    return database.exists("SELECT 1 FROM provider_job_pins WHERE credential_id=?1 "
                           "UNION ALL SELECT 1 FROM provider_live_pins WHERE credential_id=?1 "
                           "UNION ALL SELECT 1 FROM provider_summary_pins WHERE credential_id=?1",
                           {id});
}

// Collects the configured keys first and then keeps only the pins on other keys. The column names
// come from the first SELECT of the union, and ORDER BY 5, 2 means creation time, then job id, so
// the parts must keep their columns in the same order.
std::vector<ReplacedKeyHolder> replacedKeyHolders(SQLiteDatabase& database) {
    std::set<Uuid> configured;
    for (const auto& [purpose, configuration] : configurations(database))
        if (configuration.credential())
            configured.insert(configuration.credential()->id);
    std::vector<ReplacedKeyHolder> holders;
    for (const auto& row :
         database.rows("SELECT 'transcription' AS purpose, p.job_id, p.credential_id, r.title, j.created_at "
                       "FROM provider_job_pins p JOIN post_jobs j ON j.id=p.job_id "
                       "JOIN recordings r ON r.id=j.recording_id "
                       "UNION ALL SELECT 'summary', p.job_id, p.credential_id, r.title, j.created_at "
                       "FROM provider_summary_pins p JOIN summary_jobs j ON j.id=p.job_id "
                       "JOIN recordings r ON r.id=j.recording_id "
                       "UNION ALL SELECT 'realtime', p.job_id, p.credential_id, '', j.created_at "
                       "FROM provider_live_pins p JOIN realtime_jobs j ON j.id=p.job_id "
                       "ORDER BY 5, 2"))
        if (!configured.contains(row.get<Uuid>("credential_id", unavailable)))
            holders.push_back({row.get<ProviderPurpose>("purpose", unavailable), row.get<Uuid>("job_id", unavailable),
                               row.get<std::string>("title", unavailable)});
    return holders;
}

// Stores the key's target along with the pending row, so the place of the secret is on record
// before the key is active. The journal row notes the purpose and revision that the key is meant
// to replace.
void journalKey(SQLiteDatabase& database, const CredentialReference& key, const CredentialBackendTarget& target,
                const ProviderConfiguration& replaced) {
    Blob payload{encodeJson(key, Slashes::escaped)};
    require(payload.bytes.size() <= maximumReferenceBytes, unavailable);
    database.run("INSERT INTO provider_credentials(id,payload,state,backend) VALUES (?,?,'pending',?)",
                 {key.id, std::move(payload), Blob{target.encoded()}});
    database.run("INSERT INTO provider_journal VALUES (?,?,?,?)",
                 {Uuid::random(), key.id, replaced.fields().purpose, replaced.revision()});
}

// Belongs in the transaction that stores the configuration using the key. Until the state changes,
// reference() with `requireActive` refuses the key.
void activateKey(SQLiteDatabase& database, Uuid id) {
    database.run("UPDATE provider_credentials SET state='active' WHERE id=?", {id});
    database.run("DELETE FROM provider_journal WHERE credential_id=?", {id});
}

// Leaves the state at 'active', so a job that still pins the key can go on using it until
// markKeyForDeletion() succeeds. Queuing a key twice does no harm.
void queueKey(SQLiteDatabase& database, Uuid id) {
    database.run("INSERT OR IGNORE INTO provider_cleanup VALUES (?)", {id});
}

// The checks and the mark share the caller's transaction, so no configuration or pin can appear
// between them. Once marked, the key fails every `requireActive` lookup. A key that is already
// marked gives true again, which lets an interrupted deletion be repeated.
bool markKeyForDeletion(SQLiteDatabase& database, Uuid id) {
    if (isConfigured(database, id) || isPinned(database, id) || !reference(database, id, false))
        return false;
    database.run("UPDATE provider_credentials SET state='cleanup' WHERE id=?", {id});
    return true;
}

// Call it only after markKeyForDeletion() has returned true: the key's own row goes only in the
// state 'cleanup', but the rows that refer to it go in any state.
void forgetKey(SQLiteDatabase& database, Uuid id) {
    database.run("DELETE FROM provider_credentials WHERE id=? AND state='cleanup'", {id});
    database.run("DELETE FROM gemini_file_cleanup WHERE credential_id=?", {id});
    database.run("DELETE FROM provider_journal WHERE credential_id=?", {id});
    database.run("DELETE FROM provider_cleanup WHERE credential_id=?", {id});
}

// The condition on NULL keeps a recorded place from being overwritten: a second call for the same
// key changes no row and returns false.
bool locateKey(SQLiteDatabase& database, Uuid id, const CredentialBackendTarget& target) {
    return database.run("UPDATE provider_credentials SET backend=? WHERE id=? AND backend IS NULL",
                        {Blob{target.encoded()}, id}) == 1;
}

} // namespace orvane::providerTables
