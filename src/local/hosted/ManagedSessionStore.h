#pragma once

#include "core/hosted/ManagedAccount.h"
#include "local/hosted/NativeManagedVault.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace orvane {

struct ManagedTokens {
    std::string accessToken;
    std::string refreshToken;
    ORVANE_JSON_FIELDS(accessToken, refreshToken)

    // From the service's answer. Fails with invalidResponse.
    static ManagedTokens parse(std::string_view body);
};

struct ManagedSession {
    ManagedIdentity identity;
    ManagedTokens tokens;
    ORVANE_JSON_FIELDS(identity, tokens)
};

// The sign-in for one origin. It lives in the vault alone and is read again for every use.
// A vault that fails is ManagedFailure::credentialUnavailable. Calls block; any thread may call.
class ManagedSessionStore {
public:
    ManagedSessionStore(std::shared_ptr<NativeManagedVault> vault, std::string origin)
        : vault_(std::move(vault)), origin_(std::move(origin)) {}

    // A damaged item counts as none, so that signing in can replace it.
    std::optional<ManagedSession> load(const std::stop_token& stop = {}) const;
    // Fails with loginRequired when nobody is signed in, or somebody other than `identity`.
    ManagedSession current(const std::optional<ManagedIdentity>& identity, const std::stop_token& stop = {}) const;

    void begin(const ManagedSession& session);
    // Fails with loginRequired when that sign-in has ended meanwhile.
    void replaceTokens(const ManagedSession& session);
    // Ends that sign-in, or whichever there is. It counts as ended even when the vault cannot remove it.
    void forget(const std::optional<ManagedIdentity>& identity);

private:
    void store(const ManagedSession& session);

    const std::shared_ptr<NativeManagedVault> vault_;
    const std::string origin_;
    // Orders the writers, so that new tokens cannot bring back a sign-in that has ended. No reader waits for it.
    std::mutex writing_;
    std::atomic<bool> invalidated_ = false;
};

} // namespace orvane
