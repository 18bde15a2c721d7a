#pragma once

#include "local/providers/ProviderSettingsStore.h"
#include "support/core/TestProviders.h"

#include <functional>
#include <map>

namespace orvane::test {

// For tests that need a key but are not about the keyring, and for those that must hold a keyring call up.
class MemoryCredentialStore final : public CredentialStore {
public:
    // Runs at the start of add(). It may block or throw.
    std::function<void()> beforeAdd = [] {};
    // Stands for the keyring's lock as removeIfUnlocked() sees it; it runs first, and may block.
    std::function<bool()> locked = [] { return false; };

    CredentialBackendTarget prepareTarget(const std::stop_token&) override { return {SyntheticLocator()}; }
    void add(Uuid id, std::string_view secret, const CredentialBackendTarget&, const std::stop_token&) override;
    std::string read(Uuid id, const CredentialBackendTarget&, const std::stop_token&) override;
    CredentialDeletion remove(Uuid id, const CredentialBackendTarget&, const std::stop_token&) override;
    std::optional<CredentialDeletion> removeIfUnlocked(Uuid id, const CredentialBackendTarget& target,
                                                       const std::stop_token& stop) override;
    CredentialMetadataMatch inspect(Uuid id, const CredentialBackendTarget&, const std::stop_token&) override;

    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<Uuid, std::string> secrets_;
};

// A draft that replaces what is saved for the purpose of `fields`.
ProviderDraft draftOf(const ProviderSettingsStore& store, const ProviderFields& fields,
                      CredentialEdit edit = CredentialEdit::keep());

// Saves `fields` with a new key.
ProviderConfiguration saveProvider(ProviderSettingsStore& store, const ProviderFields& fields,
                                   std::string secret = "sk-test");

} // namespace orvane::test
