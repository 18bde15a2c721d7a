/*
 * Gives tests a job store over a capture library with a saved realtime provider, and lets them
 * close and reopen it all as a new launch would.
 */
#pragma once

#include "local/live/RealtimeTranscriptionStore.h"
#include "support/local/CaptureFixture.h"
#include "support/local/TestProviderSettings.h"

namespace orvane::test {

// A library whose cloud engine is set up, and its job store.
class LiveStoreFixture : public CaptureFixture {
protected:
    LiveStoreFixture() {
        openStores();
        saveProvider(*providers, ProviderFields(ProviderPurpose::realtime));
    }

    void relaunch() {
        // Both stores go before the library they were built on is reopened. The keys stay and the
        // provider is not saved again, so registerJob() then relies on what was kept.
        store.reset();
        providers.reset();
        reopen();
        openStores();
    }

    RealtimeOrigin registerJob(const Uuid& sessionID) {
        return store->registerJob(providers->lease(ProviderPurpose::realtime), sessionID, Uuid::random()).origin;
    }

    const std::shared_ptr<MemoryCredentialStore> keys = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<ProviderSettingsStore> providers;
    std::optional<RealtimeTranscriptionStore> store;

private:
    void openStores() {
        providers = std::make_shared<ProviderSettingsStore>(*library, keys);
        store.emplace(library.shared(), providers);
    }
};

} // namespace orvane::test
