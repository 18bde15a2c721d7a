/*
 * Saves provider settings and looks after their keys, which live in two places that share no
 * transaction: a row in the database and a secret in the credential store. A save therefore
 * journals a new key, adds the secret, and then activates the key in the transaction that replaces
 * the configuration; deletion marks the row, removes the secret and forgets the row last. An
 * interruption thus leaves a row to continue from. Leases hold a shared lock on their key and
 * deletion needs an exclusive one, so a leased key stays. Work that may wait on the credential
 * store mostly runs as a long operation, and the rest as brief ones.
 */
#include "local/providers/ProviderSettingsStore.h"

#include "base/Log.h"
#include "core/providers/ModelCapabilities.h"
#include "local/library/LocalLibrary.h"
#include "local/providers/ProviderTables.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

namespace {

using enum ProviderStoreError;
using Edit = CredentialEdit::Kind;
namespace tables = providerTables;

constexpr std::string_view logCategory = "providers";

// Switching to the hosted service changes nothing of the user's own provider, so switching back finds it intact.
void checkHostedSwitch(const ProviderConfiguration& current, const ProviderFields& fields, const CredentialEdit& edit) {
    // Builds the one result that is allowed, the current fields with the new origin and no local
    // model, and compares everything. A request that also changed the region, say, would be
    // refused.
    auto expected = current.fields();
    expected.localPost.reset();
    expected.managedOrigin = fields.managedOrigin;
    require(edit.keeps() && fields == expected, invalidCredential);
}

void dropModeThatNeedsKey(SQLiteDatabase& database, ProviderPurpose purpose) {
    // Only the mode that depends on this purpose is dropped. If realtime loses its key while the
    // mode is post recording, the mode stays, and a summary key does not affect it at all.
    const auto mode = tables::recordingMode(database);
    if ((purpose == ProviderPurpose::realtime && mode == RecordingMode::realtime) ||
        (purpose == ProviderPurpose::transcription && mode == RecordingMode::postRecording))
        tables::setRecordingMode(database, RecordingMode::audioOnly);
}

// Says whether the key of `current` is no longer any configuration's.
bool commit(SQLiteDatabase& database, const ProviderConfiguration& current, const ProviderConfiguration& next,
            bool keyIsNew) {
    const auto& key = next.credential();
    // A new key is activated before the check below, which new, kept and reused keys all have to
    // pass.
    if (keyIsNew)
        tables::activateKey(database, key->id);
    require(!key || tables::isCurrent(database, *key), invalidCredential);
    tables::replaceConfiguration(database, next);
    if (!key && next.fields().needsKey())
        dropModeThatNeedsKey(database, next.fields().purpose);

    // Has to come after the replacement, or the old key would still be found in the configuration
    // it is leaving. A key that another purpose also uses is not orphaned, and neither is one that
    // was kept.
    const bool orphaned = current.credential() && !tables::isConfigured(database, current.credential()->id);
    // Queued in the same transaction, so the key is not lost track of if the process ends before
    // the deletion.
    if (orphaned)
        tables::queueKey(database, current.credential()->id);
    return orphaned;
}

} // namespace

ProviderSettingsStore::ProviderSettingsStore(const LocalLibrary& library, std::shared_ptr<CredentialStore> credentials)
    : database_(library.database()), credentials_(std::move(credentials)), locks_(library.root()) {}

ProviderSettingsSnapshot ProviderSettingsStore::snapshot() const {
    return database_.read([](SQLiteDatabase& database) {
        return ProviderSettingsSnapshot{tables::configurations(database), tables::pending(database).size(),
                                        tables::recordingMode(database), tables::replacedKeyHolders(database)};
    });
}

std::vector<UnlocatedCredential> ProviderSettingsStore::unlocatedCredentials() const {
    return database_.read(tables::unlocated);
}

std::optional<CredentialBackendTarget> ProviderSettingsStore::backend(Uuid id) const {
    return database_.read([&](SQLiteDatabase& database) { return tables::target(database, id); });
}

void ProviderSettingsStore::setRecordingMode(RecordingMode mode) {
    const auto operation = locks_.beginBrief();
    database_.write([&](SQLiteDatabase& database) {
        // Keys whose place in the credential store is unknown are passed along, so that the mode
        // is judged with them in view. The check shares a transaction with the write, and a
        // refused mode leaves the old one.
        std::set<Uuid> unlocated;
        for (const auto& key : tables::unlocated(database))
            unlocated.insert(key.id);
        require(ModelCapabilities(tables::configurations(database), unlocated).allows(mode), invalidCredential);
        tables::setRecordingMode(database, mode);
    });
}

ProviderSaveResult ProviderSettingsStore::save(const ProviderDraft& draft, const std::stop_token& stop,
                                               std::optional<ProviderSaveFault> fault) {
    require(draft.fields.purpose == draft.base.fields().purpose, invalidCredential);
    // Held to the end, so the configuration read next is still the saved one when commit replaces
    // it.
    const auto operation = locks_.beginLong();
    const auto current = savedConfiguration(draft.fields.purpose);
    // Cleanup counts as pending until the snapshot at the end shows otherwise, so a failure to
    // take it errs on that side.
    ProviderSaveResult result{configurationAfter(current, draft), true};
    const auto& next = result.configuration;
    const bool keyIsNew = draft.credentialEdit.kind() == Edit::replace;

    bool oldKeyOrphaned = false;
    try {
        if (keyIsNew)
            addKey(*next.credential(), draft.credentialEdit.secret(), current, stop, fault);
        // The last point at which a stop undoes the save. After the commit it merely skips
        // deleting the old key, which stays queued.
        throwIfCancelled(stop);
        require(fault != ProviderSaveFault::beforeCommit, simulatedCrash);
        oldKeyOrphaned =
            database_.write([&](SQLiteDatabase& database) { return commit(database, current, next, keyIsNew); });
    } catch (const std::exception& error) {
        // Deletes the key that was just added, with an empty stop token because the caller's may
        // be the very reason for being here. A simulated crash skips this, to leave the state that
        // a real one would.
        if (keyIsNew && !isError(error, simulatedCrash))
            bestEffort(logCategory, [&] { deleteKeyIfUnused(next.credential()->id, {}); });
        throw;
    }

    if (oldKeyOrphaned && fault != ProviderSaveFault::afterCommit && !stop.stop_requested())
        bestEffort(logCategory, [&] { deleteKeyIfUnused(current.credential()->id, stop); });
    bestEffort(logCategory, [&] { result.cleanupPending = snapshot().pendingCleanup > 0; });
    return result;
}

std::size_t ProviderSettingsStore::cleanup(const std::stop_token& stop) {
    const auto operation = locks_.beginLong();
    // The list is read once. A leased key is passed over and still counted in the result, while an
    // exception ends the loop and leaves the remaining keys for another time.
    for (const auto id : database_.read(tables::pending))
        deleteKeyIfUnused(id, stop);
    return snapshot().pendingCleanup;
}

std::size_t ProviderSettingsStore::cleanupIfUnlocked(const std::stop_token& stop) {
    // The brief operation ends with this lambda. It must, because deleteKeyIfUnlocked begins its
    // own for each key and the mutex is not recursive.
    const auto waiting = [&] {
        const auto operation = locks_.beginBrief();
        return database_.read(tables::pending);
    }();
    for (const auto id : waiting) {
        throwIfCancelled(stop);
        deleteKeyIfUnlocked(id, stop);
    }
    return snapshot().pendingCleanup;
}

void ProviderSettingsStore::reconcile(Uuid id, const CredentialBackendTarget& candidate, const std::stop_token& stop) {
    const auto operation = locks_.beginLong();
    // Fails as busy while a lease of the key is out, since a lease carries the target it was
    // issued with.
    const auto keyLock = locks_.lockKey(id, FileDescriptor::Lock::exclusive);
    database_.read([&](SQLiteDatabase& database) {
        // The key must be known and still have no target. Both this and the pin are checked before
        // the credential store is asked, which may take long.
        require(!tables::target(database, id) && tables::reference(database, id, false),
                CredentialBackendError::conflict);
        require(!tables::isPinned(database, id), busy);
    });
    throwIfCancelled(stop);
    const auto match = credentials_->inspect(id, candidate, stop);
    require(match != CredentialMetadataMatch::absent, CredentialBackendError::noMatch);
    require(match != CredentialMetadataMatch::ambiguous, CredentialBackendError::ambiguous);
    throwIfCancelled(stop);
    database_.write([&](SQLiteDatabase& database) {
        // The write has its own say on whether the key can still be located, and a refusal is
        // reported as a conflict.
        require(tables::locateKey(database, id, candidate), CredentialBackendError::conflict);
    });
}

CredentialLease ProviderSettingsStore::lease(ProviderPurpose purpose) {
    const auto operation = locks_.beginBrief();
    auto saved = savedConfiguration(purpose);
    // Switching to the hosted service keeps the user's key in the configuration, so the presence
    // of a key does not show that it is in use. These fields have to be checked as well.
    require(!saved.fields().localPost && !saved.fields().managedOrigin, invalidCredential);
    return issueLease(std::move(saved));
}

CredentialLease ProviderSettingsStore::leaseForConnectionTest(const ProviderDraft& draft, std::string_view destination,
                                                              const std::stop_token& stop) {
    require(!draft.fields.usesLocalASR() && draft.fields.purpose == draft.base.fields().purpose, invalidCredential);
    throwIfCancelled(stop);
    const auto operation = locks_.beginBrief();
    const auto saved = database_.read(tables::configurations);
    // The draft must start from exactly what is saved, or the test would speak for settings that
    // are gone.
    require(draft.base == saved.at(draft.fields.purpose), conflict);

    const auto& key = draft.storedCredential();
    // Judged by the draft's fields and not the saved ones, because it is the draft's destination
    // that the key would be sent to.
    require(key && key->allows(draft.fields, destination), invalidCredential);
    if (draft.credentialEdit.keeps())
        return issueLease(draft.base);
    // A key taken from another purpose is leased with the configuration that holds it, so the
    // lease describes saved settings and not the draft.
    const auto holder =
        std::ranges::find_if(saved, [&](const auto& entry) { return entry.second.credential() == key; });
    require(holder != saved.end(), invalidCredential);
    return issueLease(holder->second);
}

std::string ProviderSettingsStore::read(const CredentialLease& lease, std::string_view destination,
                                        const std::stop_token& stop) {
    // The destination is checked on each read, so a lease issued for one endpoint does not open
    // the key for another. No operation lock is needed, as the lease's shared lock already holds
    // off deletion.
    require(issued(lease) && lease.credential().allows(lease.configuration().fields(), destination), invalidCredential);
    throwIfCancelled(stop);
    return credentials_->read(lease.credential().id, lease.target(), stop);
}

ProviderConfiguration ProviderSettingsStore::savedConfiguration(ProviderPurpose purpose) const {
    return database_.read(tables::configurations).at(purpose);
}

ProviderConfiguration ProviderSettingsStore::configurationAfter(const ProviderConfiguration& current,
                                                                const ProviderDraft& draft) const {
    // A draft made from revision 7 is accepted only while 7 is current, and becomes 8. The upper
    // bound keeps that addition from overflowing.
    require(current.revision() == draft.base.revision() && current.revision() < INT64_MAX, conflict);
    const auto fields = draft.fields.validated();
    const auto& edit = draft.credentialEdit;
    if (fields.managedOrigin)
        checkHostedSwitch(current, fields, edit);

    auto key = edit.keeps() ? current.credential() : edit.reused();
    if (edit.kind() == Edit::replace) {
        require(isValidSecret(edit.secret()), invalidCredential);
        // A new secret gets a new ID and does not overwrite the old one, so the current
        // configuration keeps working until the commit.
        key = CredentialReference::forFields(Uuid::random(), fields);
    } else if (edit.kind() == Edit::reuse) {
        database_.read([&](SQLiteDatabase& database) {
            // A reused key must still belong to some configuration, so one that is waiting for
            // deletion cannot be picked up again.
            require(tables::isCurrent(database, *key) && tables::isConfigured(database, key->id), invalidCredential);
        });
    }
    return {fields, current.revision() + 1, std::move(key)};
}

void ProviderSettingsStore::addKey(const CredentialReference& key, std::string_view secret,
                                   const ProviderConfiguration& current, const std::stop_token& stop,
                                   std::optional<ProviderSaveFault> fault) {
    throwIfCancelled(stop);
    const auto target = credentials_->prepareTarget(stop);
    throwIfCancelled(stop);
    // The key and its target are written down before the secret is added. In the other order, a
    // crash in between would leave a secret that no row points to.
    database_.write([&](SQLiteDatabase& database) { tables::journalKey(database, key, target, current); });
    require(fault != ProviderSaveFault::afterJournal, simulatedCrash);
    throwIfCancelled(stop);
    credentials_->add(key.id, secret, target, stop);
    require(fault != ProviderSaveFault::afterAdd, simulatedCrash);
}

std::optional<FileDescriptor> ProviderSettingsStore::tryLockKeyForDeletion(Uuid id) const {
    try {
        return locks_.lockKey(id, FileDescriptor::Lock::exclusive);
    } catch (const Error<ProviderStoreError>& error) {
        // Busy means that someone holds the key, typically a lease, and the deletion can be tried
        // later. Other failures are passed on.
        if (error.code() == busy)
            return std::nullopt;
        throw;
    }
}

// Marked under the operation lock, so that no save or pin is halfway; the key's own lock then keeps leases off it
// while the keyring is asked.
void ProviderSettingsStore::deleteKeyIfUnlocked(Uuid id, const std::stop_token& stop) {
    // Declared outside the block so that the lock lasts until the row is forgotten, while the
    // operation ends before the credential store is asked.
    std::optional<FileDescriptor> keyLock;
    std::optional<CredentialBackendTarget> target;
    {
        const auto operation = locks_.beginBrief();
        keyLock = tryLockKeyForDeletion(id);
        if (!keyLock ||
            !database_.write([&](SQLiteDatabase& database) { return tables::markKeyForDeletion(database, id); }))
            return;
        target = backend(id);
    }
    // If the secret was not removed the row stays marked, so the key is not forgotten while its
    // secret may still exist.
    if (!target || !credentials_->removeIfUnlocked(id, *target, stop))
        return;
    const auto operation = locks_.beginBrief();
    database_.write([&](SQLiteDatabase& database) { tables::forgetKey(database, id); });
}

// Begins no operation itself, so the caller must be inside one; save and cleanup both hold a long
// one.
void ProviderSettingsStore::deleteKeyIfUnused(Uuid id, const std::stop_token& stop) {
    const auto keyLock = tryLockKeyForDeletion(id);
    if (!keyLock)
        return;
    if (!database_.write([&](SQLiteDatabase& database) { return tables::markKeyForDeletion(database, id); }))
        return;
    const auto target = backend(id);
    require(target.has_value(), CredentialBackendError::unlocated);
    // If this throws, the row and its target remain, and the removal can be repeated.
    credentials_->remove(id, *target, stop);
    database_.write([&](SQLiteDatabase& database) { tables::forgetKey(database, id); });
}

// The caller must hold an operation, because deletion marks keys under one. Without it the key
// could be marked between the check and the shared lock.
CredentialLease ProviderSettingsStore::issueLease(ProviderConfiguration configuration) {
    const auto key = configuration.credential();
    database_.read(
        [&](SQLiteDatabase& database) { require(key && tables::isCurrent(database, *key), invalidCredential); });
    auto keyLock = locks_.lockKey(key->id, FileDescriptor::Lock::shared);
    auto target = backend(key->id);
    require(target.has_value(), CredentialBackendError::unlocated);
    // The lock moves into the lease, so the key is protected for as long as the lease keeps it.
    return {std::move(configuration), std::move(*target), std::move(keyLock), leaseOwner_};
}

} // namespace orvane
