#pragma once

#include <optional>
#include <stop_token>
#include <string>

namespace orvane {

// Keeps one session for each origin of the hosted service, each as one item of the desktop's keyring. Calls may
// block; any thread may make them. Failures are KeyringError.
class NativeManagedVault {
public:
    std::optional<std::string> load(const std::string& origin, const std::stop_token& stop);
    // These two take no token: a rotated or ended session must be written down whatever became of the caller.
    void store(std::string_view session, const std::string& origin);
    // Succeeds when nothing was stored.
    void remove(const std::string& origin);
};

} // namespace orvane
