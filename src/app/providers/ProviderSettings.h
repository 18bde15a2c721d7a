#pragma once

#include "app/AppContext.h"
#include "app/Observable.h"
#include "app/providers/SavedProviders.h"
#include "app/providers/SettingsNotice.h"
#include "base/Job.h"
#include "base/Worker.h"

#include <array>

namespace orvane {

class ProviderSettingsStore;
using KeyHolders = std::array<bool, 8>;

// The saved provider settings on the main thread: what every feature asks before it uses a provider. It loads them
// as soon as the library is open, without touching the keyring, and makes one write at a time.
// Editing is ProviderSettingsController's.
class ProviderSettings : public Observable {
    Q_OBJECT

public:
    explicit ProviderSettings(const AppContext& context);

    const SavedProviders& saved() const { return saved_; }
    bool ready() const { return saved_.ready; }
    bool isLoading() const { return isLoading_; }
    bool isSaving() const { return isSaving_; }
    bool isBusy() const { return isLoading_ || isSaving_; }
    bool canWrite() const { return ready() && !isBusy(); }
    bool loadFailed() const { return !ready() && !isBusy(); }

    // There for every install step after `providerSettings`, also when the settings could not be read; null while
    // the library is not open.
    const std::shared_ptr<ProviderSettingsStore>& store() const { return store_; }
    // The same, but null unless a job may start now.
    std::shared_ptr<ProviderSettingsStore> postProviderStore() const { return canWrite() ? store_ : nullptr; }

    const std::optional<SettingsNotice>& notice() const { return notice_; }
    void setNotice(std::optional<SettingsNotice> notice) { set(notice_, std::move(notice)); }
    // Leaves only the reminder of keys that wait for deletion.
    void resetNotice();
    // Withdraws what says that something succeeded.
    void invalidateSuccess();

    // Both are ignored while a load or a write runs.
    void reload();
    Future<> cleanup();
    // The last pass that deletes replaced keys unasked, beside whatever else runs: settled when none runs.
    Future<> quietCleanup() const { return keyCleanup_.result(); }

    // For the flows that write. Take the hold when canWrite(), and keep it across the calls below, which pass the
    // store's errors on.
    ScopeExit beginWrite();
    // Says whether keys wait for deletion afterwards.
    Task<bool> save(ProviderDraft draft);
    Task<> setRecordingMode(RecordingMode mode);
    Task<> reconcile(Uuid id, CredentialBackendTarget candidate);

Q_SIGNALS:
    // `configurationsChanged` says whether they differ from those held before.
    void loaded(bool configurationsChanged);
    void configurationSaved(orvane::ProviderPurpose purpose);
    // After each load and each write: the moment to retry what had to wait for the settings.
    void becameReady();

private:
    Task<> load();
    Task<> checkKeyring();
    Task<SavedProviders> read();
    Task<bool> refresh();
    Task<> deleteUnusedKeys(ScopeExit writing);
    void deleteReplacedKeys();
    Task<> deleteKeysQuietly(std::shared_ptr<ProviderSettingsStore> store);
    void publish();

    const AppContext context_;
    std::shared_ptr<ProviderSettingsStore> store_;
    SavedProviders saved_;
    // The live configuration last published, and how many have been.
    std::optional<ProviderFields> publishedLive_;
    int liveGeneration_ = 0;
    bool isLoading_ = false;
    bool isSaving_ = false;
    std::optional<SettingsNotice> notice_;
    Job<> loading_;
    Worker worker_{"providers"};
    // Apart from the settings' worker, so that nothing waits while the keyring does not answer.
    Job<> keyringCheck_;
    Job<> keyCleanup_;
    bool cleanupAgain_ = false;
    KeyHolders holders_{};
    Worker keyringWorker_{"keyring"};
};

} // namespace orvane
