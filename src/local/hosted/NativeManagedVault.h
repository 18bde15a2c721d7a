#pragma once

#include "core/hosted/ManagedSessionVault.h"

namespace orvane {

// Keeps each session as one item of the desktop's keyring. Failures are KeyringError.
class NativeManagedVault final : public ManagedSessionVault {
public:
    std::optional<std::string> load(const std::string& origin, const std::stop_token& stop) override;
    void store(std::string_view session, const std::string& origin) override;
    void remove(const std::string& origin) override;
};

} // namespace orvane
