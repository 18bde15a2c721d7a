/*
 * Keeps keys in a map in memory, guarded by a mutex, and builds the drafts with which tests save
 * provider settings. The map is keyed by id alone; targets and stop tokens play no part. The two
 * hooks run outside the mutex, so a test can hold one call up while others go on. saveProvider()
 * goes through draftOf() and the settings store's own save().
 */
#include "support/local/TestProviderSettings.h"

namespace orvane::test {

void MemoryCredentialStore::add(Uuid id, std::string_view secret, const CredentialBackendTarget&,
                                const std::stop_token&) {
    // Comes before the lock and the insertion, so if it throws, nothing has been stored.
    beforeAdd();
    const std::scoped_lock lock(mutex_);
    // emplace() doesn't replace: adding "a" and then "b" under one id fails the second time and
    // keeps "a".
    require(secrets_.emplace(id, secret).second, NativeCredentialError::unavailable);
}

std::string MemoryCredentialStore::read(Uuid id, const CredentialBackendTarget&, const std::stop_token&) {
    const std::scoped_lock lock(mutex_);
    require(secrets_.contains(id), NativeCredentialError::missing);
    return secrets_.at(id);
}

CredentialDeletion MemoryCredentialStore::remove(Uuid id, const CredentialBackendTarget&, const std::stop_token&) {
    const std::scoped_lock lock(mutex_);
    // erase() returns how many entries went, so removing the same id twice gives `deleted`, then
    // `confirmedOriginalItemAbsent`.
    return secrets_.erase(id) ? CredentialDeletion::deleted : CredentialDeletion::confirmedOriginalItemAbsent;
}

std::optional<CredentialDeletion>
MemoryCredentialStore::removeIfUnlocked(Uuid id, const CredentialBackendTarget& target, const std::stop_token& stop) {
    if (locked())
        return std::nullopt;
    // remove() takes the mutex itself. It is not recursive, so it must not be held here.
    return remove(id, target, stop);
}

CredentialMetadataMatch MemoryCredentialStore::inspect(Uuid id, const CredentialBackendTarget&,
                                                       const std::stop_token&) {
    const std::scoped_lock lock(mutex_);
    return secrets_.contains(id) ? CredentialMetadataMatch::exact : CredentialMetadataMatch::absent;
}

std::size_t MemoryCredentialStore::size() const {
    const std::scoped_lock lock(mutex_);
    return secrets_.size();
}

ProviderDraft draftOf(const ProviderSettingsStore& store, const ProviderFields& fields, CredentialEdit edit) {
    // Starts from the saved configuration, so what is not set below carries over. at() throws if
    // the purpose has none.
    ProviderDraft draft(store.snapshot().configurations.at(fields.purpose));
    draft.fields = fields;
    draft.credentialEdit = std::move(edit);
    return draft;
}

ProviderConfiguration saveProvider(ProviderSettingsStore& store, const ProviderFields& fields, std::string secret) {
    return store.save(draftOf(store, fields, CredentialEdit::replace(std::move(secret)))).configuration;
}

} // namespace orvane::test
