/*
 * Maps each origin to one keyring item and passes reads, writes and removals on to it, treating
 * the session as plain text.
 */
#include "local/hosted/NativeManagedVault.h"

#include "local/providers/NativeCredentialStore.h"

namespace orvane {

namespace {

// All three calls identify their item through here, so a changed field would leave stored sessions
// unfound.
KeyringItem itemOf(const std::string& origin) {
    return {"ai.zuro.orvane.managed.v1", origin, std::string(keyringAccessGroup), std::nullopt};
}

} // namespace

std::optional<std::string> NativeManagedVault::load(const std::string& origin, const std::stop_token& stop) {
    return keyring::read(itemOf(origin), stop);
}

void NativeManagedVault::store(std::string_view session, const std::string& origin) {
    keyring::store(itemOf(origin), "Orvane 托管账号", session);
}

void NativeManagedVault::remove(const std::string& origin) {
    keyring::remove(itemOf(origin));
}

} // namespace orvane
