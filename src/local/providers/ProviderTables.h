#pragma once

#include "core/providers/CredentialBackendTarget.h"
#include "core/providers/ProviderConfiguration.h"

namespace orvane {

class SQLiteDatabase;

// The rows of the provider settings and their keys. Each function runs in the caller's transaction. A row that
// breaks an invariant is ProviderStoreError::unavailable; the error of one that does not decode is passed on.
namespace providerTables {

inline constexpr std::size_t maximumReferenceBytes = 8192;

// Always all three purposes.
ProviderConfigurations configurations(SQLiteDatabase& database);
// Replaces the revision before `configuration`'s; `conflict` when that is not the stored one.
void replaceConfiguration(SQLiteDatabase& database, const ProviderConfiguration& configuration);

RecordingMode recordingMode(SQLiteDatabase& database);
void setRecordingMode(SQLiteDatabase& database, RecordingMode mode);

// Nothing when the key has no row. With `requireActive`, a key in another state is `invalidCredential`.
std::optional<CredentialReference> reference(SQLiteDatabase& database, Uuid id, bool requireActive);
// Whether the key is stored exactly so. It must be active, as above.
bool isCurrent(SQLiteDatabase& database, const CredentialReference& key);
std::optional<CredentialBackendTarget> target(SQLiteDatabase& database, Uuid id);
// The keys that wait for deletion.
std::vector<Uuid> pending(SQLiteDatabase& database);
std::vector<UnlocatedCredential> unlocated(SQLiteDatabase& database);
bool isConfigured(SQLiteDatabase& database, Uuid id);
bool isPinned(SQLiteDatabase& database, Uuid id);
// The jobs that pin a key which no configuration has, oldest first.
std::vector<ReplacedKeyHolder> replacedKeyHolders(SQLiteDatabase& database);

// A key is journalled as pending, becomes active with its configuration, is queued once no configuration has it,
// is marked when its secret is about to go, and is forgotten when it has.
void journalKey(SQLiteDatabase& database, const CredentialReference& key, const CredentialBackendTarget& target,
                const ProviderConfiguration& replaced);
void activateKey(SQLiteDatabase& database, Uuid id);
void queueKey(SQLiteDatabase& database, Uuid id);
// False, and nothing marked, while the key is in use or has no row.
bool markKeyForDeletion(SQLiteDatabase& database, Uuid id);
void forgetKey(SQLiteDatabase& database, Uuid id);
// False unless the key was unlocated.
bool locateKey(SQLiteDatabase& database, Uuid id, const CredentialBackendTarget& target);

} // namespace providerTables

} // namespace orvane
