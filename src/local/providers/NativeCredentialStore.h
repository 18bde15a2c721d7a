#pragma once

#include "local/providers/CredentialStore.h"
#include "platform/keyring/Keyring.h"

namespace orvane {

// Marks the keyring items that this application wrote.
inline constexpr std::string_view keyringAccessGroup = "Q7KD4MZ2XW.ai.zuro.orvane.mac";

// Keeps each key as one item of the desktop's keyring. The keyring's failures are NativeCredentialError, and those
// of a target CredentialBackendError. Making one touches nothing.
class NativeCredentialStore final : public CredentialStore {
public:
    static constexpr std::string_view service = "ai.zuro.orvane.providers.v1";

    // The collections in which the user may look for an unlocated key, and the target that stands for one of them.
    static std::vector<KeyringCollection> candidates(const std::stop_token& stop);
    static CredentialBackendTarget prepareCandidate(const std::string& collectionPath, const std::stop_token& stop);

    // Unlocks the keyring, so that a refusal comes before anything is journalled and is asked for only once.
    CredentialBackendTarget prepareTarget(const std::stop_token& stop) override;
    void add(Uuid id, std::string_view secret, const CredentialBackendTarget& target,
             const std::stop_token& stop) override;
    std::string read(Uuid id, const CredentialBackendTarget& target, const std::stop_token& stop) override;
    CredentialDeletion remove(Uuid id, const CredentialBackendTarget& target, const std::stop_token& stop) override;
    std::optional<CredentialDeletion> removeIfUnlocked(Uuid id, const CredentialBackendTarget& target,
                                                       const std::stop_token& stop) override;
    CredentialMetadataMatch inspect(Uuid id, const CredentialBackendTarget& target,
                                    const std::stop_token& stop) override;
};

} // namespace orvane
