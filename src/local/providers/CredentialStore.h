#pragma once

#include "core/providers/CredentialBackendTarget.h"

#include <stop_token>

namespace orvane {

// Both mean that the secret is gone.
ORVANE_ENUM(CredentialDeletion, deleted, confirmedOriginalItemAbsent);
ORVANE_ENUM(CredentialMetadataMatch, exact, absent, ambiguous);
ORVANE_ENUM(NativeCredentialError, denied, unavailable, missing);

// Where the secrets of API keys live. A secret is written once and never changed.
// Any thread may call; a call may block on a prompt until `stop` ends it with Cancelled.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // Where a new key will go.
    virtual CredentialBackendTarget prepareTarget(const std::stop_token& stop) = 0;

    virtual void add(Uuid id, std::string_view secret, const CredentialBackendTarget& target,
                     const std::stop_token& stop) = 0;
    virtual std::string read(Uuid id, const CredentialBackendTarget& target, const std::stop_token& stop) = 0;
    virtual CredentialDeletion remove(Uuid id, const CredentialBackendTarget& target, const std::stop_token& stop) = 0;
    // The same without asking the user anything: nothing, and the secret kept, where that would need an unlock.
    virtual std::optional<CredentialDeletion> removeIfUnlocked(Uuid id, const CredentialBackendTarget& target,
                                                               const std::stop_token& stop) = 0;
    // Never reads the secret.
    virtual CredentialMetadataMatch inspect(Uuid id, const CredentialBackendTarget& target,
                                            const std::stop_token& stop) = 0;
};

} // namespace orvane
