#pragma once

#include "core/providers/ProviderDraft.h"
#include "local/providers/CredentialLease.h"
#include "local/providers/CredentialStore.h"
#include "local/providers/ProviderLocks.h"

namespace orvane {

class DatabaseQueue;
class LocalLibrary;

struct ProviderSettingsSnapshot {
    ProviderConfigurations configurations;
    // How many keys wait for deletion.
    std::size_t pendingCleanup = 0;
    RecordingMode recordingMode = RecordingMode::audioOnly;
    // The unfinished jobs that keep a replaced key from its deletion.
    std::vector<ReplacedKeyHolder> replacedKeyHolders;
};

struct ProviderSaveResult {
    ProviderConfiguration configuration;
    // Also when that could not be read.
    bool cleanupPending = false;
};

// Where a test may stop a save as if the process had died.
ORVANE_ENUM(ProviderSaveFault, afterJournal, afterAdd, beforeCommit, afterCommit);

// The saved provider settings of a library and the life of their keys; docs/formats/providers.md has the steps.
// Jobs start through ProviderJobPins.
//
// Thread-safe and blocking. A save, a clean-up or a reconciliation may wait on the keyring: meanwhile reads go on,
// and whatever else would write or lease is ProviderStoreError::busy at once. Errors of the credential store and of
// validation are passed on.
class ProviderSettingsStore {
public:
    // `library` must outlive the store. Nothing is read yet.
    ProviderSettingsStore(const LocalLibrary& library, std::shared_ptr<CredentialStore> credentials);

    ProviderSettingsSnapshot snapshot() const;
    std::vector<UnlocatedCredential> unlocatedCredentials() const;
    std::optional<CredentialBackendTarget> backend(Uuid id) const;

    // A mode whose provider is not usable is `invalidCredential`.
    void setRecordingMode(RecordingMode mode);

    // Commits `draft` as the next revision; `conflict` when its base is no longer the saved one. Any failure, and a
    // crash, leaves the old configuration whole, and at worst a stray key that cleanup() removes.
    ProviderSaveResult save(const ProviderDraft& draft, const std::stop_token& stop = {},
                            std::optional<ProviderSaveFault> fault = std::nullopt);
    // Deletes the keys that nothing uses any more, and says how many still wait for a job or a lease to end.
    std::size_t cleanup(const std::stop_token& stop = {});
    // The same for work that nobody asked for: it never unlocks the keyring or asks the user, and holds no operation
    // while the keyring answers, only the lock of the key that it deletes, so that saves and jobs go on beside it.
    // A key that is locked, unlocated or in use waits for a later pass.
    std::size_t cleanupIfUnlocked(const std::stop_token& stop = {});
    // Records `candidate` as the place of an unlocated key, if exactly one item there is that key's.
    void reconcile(Uuid id, const CredentialBackendTarget& candidate, const std::stop_token& stop = {});

    // `invalidCredential` when the saved configuration uses no key.
    CredentialLease lease(ProviderPurpose purpose);
    // A lease on the saved key that `draft` keeps or reuses, if that key may go to `destination` for the draft.
    CredentialLease leaseForConnectionTest(const ProviderDraft& draft, std::string_view destination,
                                           const std::stop_token& stop = {});
    // The only way to a secret: call it right before each request, with that request's address.
    std::string read(const CredentialLease& lease, std::string_view destination, const std::stop_token& stop = {});

private:
    friend class ProviderJobPins;

    bool issued(const CredentialLease& lease) const { return lease.lock_ && lease.owner_ == leaseOwner_; }

    // All of these need the operation lock.
    ProviderConfiguration savedConfiguration(ProviderPurpose purpose) const;
    ProviderConfiguration configurationAfter(const ProviderConfiguration& current, const ProviderDraft& draft) const;
    void addKey(const CredentialReference& key, std::string_view secret, const ProviderConfiguration& current,
                const std::stop_token& stop, std::optional<ProviderSaveFault> fault);
    void deleteKeyIfUnused(Uuid id, const std::stop_token& stop);
    void deleteKeyIfUnlocked(Uuid id, const std::stop_token& stop);
    // Nothing while a lease or a deletion holds the key.
    std::optional<FileDescriptor> tryLockKeyForDeletion(Uuid id) const;
    CredentialLease issueLease(ProviderConfiguration configuration);

    DatabaseQueue& database_;
    const std::shared_ptr<CredentialStore> credentials_;
    const Uuid leaseOwner_ = Uuid::random();
    ProviderLocks locks_;
};

} // namespace orvane
