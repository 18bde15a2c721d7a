/*
 * Exercises saving provider settings together with their keys, which live in a separate credential
 * store. A save or cleanup cut short must leave one whole configuration and a record of the keys
 * still to be removed, which a later cleanup works off. The same fixture runs over an in-memory
 * credential store, whose hooks can block or cancel an operation, and over the native one with a
 * private keyring. Further tests cover the operation lock, leases that keep a key alive, and the
 * recording mode that depends on a provider.
 */
#include "base/Future.h"
#include "core/providers/ProviderEndpoints.h"
#include "local/hosted/NativeManagedVault.h"
#include "local/library/LocalLibrary.h"
#include "local/providers/NativeCredentialStore.h"
#include "local/providers/ProviderLocks.h"
#include "platform/database/DatabaseQueue.h"
#include "platform/files/Files.h"
#include "support/base/Testing.h"
#include "support/local/TestProviderSettings.h"
#include "support/platform/PrivateKeyring.h"

#include <thread>

namespace orvane::test {
namespace {

using enum ProviderPurpose;
using enum ProviderStoreError;

template <class Credentials>
struct StoreTest : testing::Test {
    ProviderConfiguration saved(ProviderPurpose purpose) const { return store.snapshot().configurations.at(purpose); }
    // Reads the key for the address in the lease's own configuration; a read for another address
    // is refused.
    std::string secret(ProviderPurpose purpose) {
        const auto lease = store.lease(purpose);
        return store.read(lease, lease.configuration().fields().http);
    }
    void execute(std::string_view sql) {
        library.database().write([&](SQLiteDatabase& database) { database.execute(sql); });
    }

    const TemporaryFolder folder;
    const LocalLibrary library{folder / "library"};
    const std::shared_ptr<Credentials> credentials = std::make_shared<Credentials>();
    ProviderSettingsStore store{library, credentials};
    const ProviderFields fields = compatibleFields(summary);
};

using ProviderStore = StoreTest<MemoryCredentialStore>;

// The base is built first, so the store and its credential object exist before the private keyring
// does. Nothing added to StoreTest may reach for the keyring while it is being constructed.
struct ProviderKeys : StoreTest<NativeCredentialStore> {
    PrivateKeyring keyring;
};

TEST_F(ProviderKeys, ASaveStoppedAnywhereLeavesOneWholeConfiguration) {
    saveProvider(store, fields, "old");
    // The saved key is expected to be old for each fault but afterCommit. As that one leaves the
    // new key in place for good, it must be the last case of the enumeration.
    for (const auto fault : allCases<ProviderSaveFault>()) {
        SCOPED_TRACE(rawValue(fault));
        const auto before = saved(summary);
        const auto draft = draftOf(store, fields, CredentialEdit::replace("new"));
        const bool commits = fault == ProviderSaveFault::afterCommit;
        if (commits)
            EXPECT_TRUE(store.save(draft, {}, fault).cleanupPending);
        else
            EXPECT_ERROR(simulatedCrash, store.save(draft, {}, fault));
        EXPECT_EQ(saved(summary) == before, !commits);
        // One key is left over either way: the new one if the save failed, the old one if it was
        // committed.
        EXPECT_EQ(store.snapshot().pendingCleanup, 1u);
        // After the journal entry the new key has not been added yet, so the keyring holds just
        // the old one; at the other faults it holds both.
        EXPECT_EQ(keyring.itemCount(), fault == ProviderSaveFault::afterJournal ? 1u : 2u);

        // A new store on the same library stands for a restart: it must find the leftover key from
        // what was recorded.
        EXPECT_EQ(ProviderSettingsStore(library, credentials).cleanup(), 0u);
        EXPECT_EQ(keyring.itemCount(), 1u);
        EXPECT_EQ(secret(summary), commits ? "new" : "old");
    }
}

TEST_F(ProviderKeys, ALockedKeyringIsNeverTakenForAnEmptyOne) {
    saveProvider(store, fields, "old");
    // Stopping after the commit leaves the old key behind, so that the cleanup under a locked
    // keyring has something to remove.
    store.save(draftOf(store, fields, CredentialEdit::replace("new")), {}, ProviderSaveFault::afterCommit);
    keyring.lock();
    EXPECT_ERROR(NativeCredentialError::denied, saveProvider(store, fields, "newer"));
    EXPECT_ERROR(NativeCredentialError::denied, secret(summary));
    EXPECT_ERROR(NativeCredentialError::denied, store.cleanup());
    // Still one: the denied save added no leftover of its own, and the denied cleanup did not
    // forget the old key.
    EXPECT_EQ(store.snapshot().pendingCleanup, 1u);

    keyring.restart();
    EXPECT_EQ(store.cleanup(), 0u);
    EXPECT_EQ(keyring.itemCount(), 1u);
    EXPECT_EQ(secret(summary), "new");
}

TEST_F(ProviderKeys, AnItemChangedFromOutsideIsNotUsed) {
    const KeyringItem item{
        std::string(NativeCredentialStore::service), saveProvider(store, fields).credential()->id.string(), {}, {}};
    // The item is found by the service and the credential's id. A value with a line break is
    // refused on reading, and differs from an item that is gone.
    keyring::store(item, "", "key\r\nX-Injected: 1");
    EXPECT_ERROR(NativeCredentialError::unavailable, secret(summary));
    keyring::remove(item);
    EXPECT_ERROR(NativeCredentialError::missing, secret(summary));
}

TEST_F(ProviderKeys, AnUnlocatedKeyWaitsUntilItsCollectionIsKnown) {
    const auto id = saveProvider(store, fields).credential()->id;
    // Without a backend the store does not know which collection holds the key, so it can neither
    // lease nor remove it.
    execute("UPDATE provider_credentials SET backend=NULL");
    EXPECT_ERROR(CredentialBackendError::unlocated, store.lease(summary));
    EXPECT_TRUE(store.save(draftOf(store, fields, CredentialEdit::remove())).cleanupPending);
    EXPECT_THAT(store.unlocatedCredentials(), testing::ElementsAre(UnlocatedCredential{id, true}));
    EXPECT_ERROR(CredentialBackendError::unlocated, store.cleanup());

    const auto candidate = [](const char* path) { return NativeCredentialStore::prepareCandidate(path, {}); };
    // Only a collection that holds the key is accepted. Once the key is located, a second attempt
    // is a conflict, even with the same collection.
    EXPECT_ERROR(CredentialBackendError::noMatch, store.reconcile(id, candidate(PrivateKeyring::otherCollection)));
    store.reconcile(id, candidate(PrivateKeyring::defaultCollection));
    EXPECT_ERROR(CredentialBackendError::conflict, store.reconcile(id, candidate(PrivateKeyring::defaultCollection)));
    EXPECT_EQ(store.cleanup(), 0u);
    EXPECT_EQ(keyring.itemCount(), 0u);
}

TEST_F(ProviderKeys, EachHostedOriginHasOneSession) {
    NativeManagedVault vault;
    vault.store("first", "https://a.example");
    vault.store("second", "https://a.example");
    EXPECT_EQ(vault.load("https://a.example", {}), "second");
    EXPECT_EQ(vault.load("https://b.example", {}), std::nullopt);
    vault.remove("https://a.example");
    // An empty keyring also shows that the second session replaced the first and did not leave it
    // behind.
    EXPECT_EQ(keyring.itemCount(), 0u);
}

TEST_F(ProviderStore, ARefusedSaveLeavesNothingBehind) {
    // Drafted before the save below, so it is out of date when it is saved.
    const auto stale = draftOf(store, fields, CredentialEdit::replace("late"));
    const auto before = saveProvider(store, fields);
    EXPECT_ERROR(conflict, store.save(stale));
    for (const auto& key : {std::string(), std::string("key\n"), std::string(4097, 'k')})
        EXPECT_ERROR(invalidCredential, saveProvider(store, fields, key));
    EXPECT_ERROR(ProviderConfigurationError::invalidBinding,
                 store.save(draftOf(store, compatibleFields(summary, "https://other.example"))));
    const auto unknown = CredentialEdit::reuse(*keyedConfiguration(fields).credential());
    EXPECT_ERROR(invalidCredential, store.save(draftOf(store, fields, unknown)));

    std::stop_source stop;
    // Requests the stop at the last moment before the key is added, when the save is already under
    // way.
    credentials->beforeAdd = [&] { stop.request_stop(); };
    EXPECT_THROW(store.save(draftOf(store, fields, CredentialEdit::replace("new")), stop.get_token()), Cancelled);

    EXPECT_EQ(saved(summary), before);
    EXPECT_EQ(store.snapshot().pendingCleanup, 0u);
    EXPECT_EQ(credentials->size(), 1u);
}

TEST_F(ProviderStore, ASaveThatWaitsOnTheKeyringHoldsUpNoOne) {
    const Future<> prompting, answered;
    // Runs on the saving thread and holds it there until the test answers, as a keyring prompt
    // would.
    credentials->beforeAdd = [&] {
        prompting.resolve();
        answered.get();
    };
    std::jthread saving([&] { saveProvider(store, fields); });
    prompting.get();
    // Settings can still be read meanwhile, and show the state before the save. Operations that
    // need the lock report busy, even from a second store on the same library.
    EXPECT_EQ(saved(summary).revision(), 0);
    EXPECT_ERROR(busy, store.save(draftOf(store, fields)));
    EXPECT_ERROR(busy, store.lease(summary));
    EXPECT_ERROR(busy, ProviderSettingsStore(library, credentials).cleanup());
    answered.resolve();
    saving.join();

    // Leases taken from two threads at once must not refuse each other as busy.
    const auto leaseOften = [&] {
        for (int round = 0; round < 20; ++round)
            EXPECT_NO_THROW(store.lease(summary));
    };
    const std::jthread beside(leaseOften);
    leaseOften();
}

TEST_F(ProviderStore, AnUnaskedCleanupLeavesALockedKeyAndHoldsUpNoOne) {
    saveProvider(store, fields, "old");
    {
        // The lease keeps the old key through the save; once the block ends, that key is left for
        // the cleanups below.
        const auto lease = store.lease(summary);
        saveProvider(store, fields, "new");
    }
    credentials->locked = [] { return true; };
    EXPECT_EQ(store.cleanupIfUnlocked(), 1u);
    EXPECT_EQ(credentials->size(), 2u);

    const Future<> asking, answered;
    credentials->locked = [&] {
        asking.resolve();
        answered.get();
        return false;
    };
    std::jthread cleaning([&] { EXPECT_EQ(store.cleanupIfUnlocked(), 0u); });
    {
        // Answers even if a step in this block throws; otherwise the cleaning thread would wait
        // forever and so would its join.
        const ScopeExit answer([&] { answered.resolve(); });
        asking.get();
        std::string leased;
        EXPECT_NO_THROW(leased = secret(summary));
        EXPECT_EQ(leased, "new");
        EXPECT_NO_THROW(saveProvider(store, ProviderFields(transcription), "beside"));
    }
    cleaning.join();
    EXPECT_EQ(credentials->size(), 2u);
    EXPECT_EQ(store.snapshot().pendingCleanup, 0u);
}

// A child process holds the files that it was forked with until it starts its program, so the operation lock may be
// held outside the store for a moment: an operation waits for that, and is refused only once it lasts.
TEST(ProviderLocksTest, AnOperationWaitsAMomentForALockHeldOutsideTheStore) {
    const TemporaryFolder folder;
    ProviderLocks locks(folder.path(), std::chrono::seconds(60));
    auto holder = FileDescriptor::open(folder / ".provider-operation.lock", O_RDWR | O_CREAT);
    ASSERT_TRUE(holder.tryLock());
    std::jthread brief([&] { EXPECT_NO_THROW(std::ignore = locks.beginBrief()); });
    // Waits until the operation has met the held lock. Releasing earlier could let it through
    // without having waited at all.
    ASSERT_TRUE(waitUntil([&] { return locks.contentions() > 0; }));
    // Assigning an empty descriptor closes the file, which gives up the lock.
    holder = {};
    brief.join();

    // With no patience the same lock is refused at once, for brief and long operations alike.
    ProviderLocks impatient(folder.path(), std::chrono::milliseconds(0));
    holder = FileDescriptor::open(folder / ".provider-operation.lock", O_RDWR);
    ASSERT_TRUE(holder.tryLock());
    EXPECT_ERROR(busy, impatient.beginBrief());
    EXPECT_ERROR(busy, impatient.beginLong());
}

TEST_F(ProviderStore, AKeyStaysWhileALeaseOrAnotherPurposeHasIt) {
    const auto shared = *saveProvider(store, ProviderFields(transcription), "shared").credential();
    store.save(draftOf(store, ProviderFields(summary), CredentialEdit::reuse(shared)));
    saveProvider(store, ProviderFields(transcription), "own");
    // The summary still uses the shared key, so replacing it for transcription leaves nothing to
    // remove.
    EXPECT_EQ(store.snapshot().pendingCleanup, 0u);
    {
        const auto lease = store.lease(summary);
        EXPECT_TRUE(store.save(draftOf(store, fields, CredentialEdit::remove())).cleanupPending);
        EXPECT_EQ(store.cleanup(), 1u);
        // The endpoint comes from the lease's configuration, as the saved one has a different
        // address by now.
        const auto endpoint = endpoints::summary(lease.configuration().fields());
        EXPECT_EQ(store.read(lease, endpoint), "shared");
        EXPECT_ERROR(invalidCredential, store.read(lease, fields.http));
        // A lease counts only with the store that gave it out.
        EXPECT_ERROR(invalidCredential, ProviderSettingsStore(library, credentials).read(lease, endpoint));
    }
    EXPECT_EQ(store.cleanup(), 0u);
    EXPECT_EQ(credentials->size(), 1u);
}

TEST_F(ProviderStore, TheRecordingModeNeedsItsProvider) {
    EXPECT_EQ(store.snapshot().recordingMode, RecordingMode::realtime);
    EXPECT_ERROR(invalidCredential, store.setRecordingMode(RecordingMode::postRecording));
    saveProvider(store, geminiFields());
    store.setRecordingMode(RecordingMode::postRecording);

    auto hosted = geminiFields();
    hosted.managedOrigin = "https://hosted.example";
    // Hosted settings without a key are refused while the mode needs transcription. With the key
    // kept they are saved, yet the key cannot be leased for them.
    EXPECT_ERROR(invalidCredential, store.save(draftOf(store, hosted, CredentialEdit::remove())));
    EXPECT_TRUE(store.save(draftOf(store, hosted)).configuration.credential());
    EXPECT_ERROR(invalidCredential, store.lease(transcription));
    EXPECT_EQ(store.snapshot().recordingMode, RecordingMode::postRecording);

    store.save(draftOf(store, geminiFields(), CredentialEdit::remove()));
    // Removing the key from settings that are not hosted is allowed, and the mode falls back to
    // audio only.
    EXPECT_EQ(store.snapshot().recordingMode, RecordingMode::audioOnly);
}

TEST_F(ProviderStore, TamperingIsUnavailable) {
    // Creating the link fails if the path exists, so no operation that creates the lock file may
    // come before it. The missing target afterwards shows that the link was not followed.
    std::filesystem::create_symlink(folder / "outside", library.root() / ".provider-operation.lock");
    EXPECT_ERROR(unavailable, store.cleanup());
    EXPECT_FALSE(std::filesystem::exists(folder / "outside"));
    execute("UPDATE provider_settings SET revision=9 WHERE purpose='summary'");
    EXPECT_ERROR(unavailable, store.snapshot());
}

} // namespace
} // namespace orvane::test
