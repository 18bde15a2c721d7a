#pragma once

#include <optional>
#include <stop_token>
#include <string>

namespace orvane {

// Keeps one session for each origin of the hosted service. Calls may block; any thread may make them.
class ManagedSessionVault {
public:
    virtual ~ManagedSessionVault() = default;

    virtual std::optional<std::string> load(const std::string& origin, const std::stop_token& stop) = 0;
    // These two take no token: a rotated or ended session must be written down whatever became of the caller.
    virtual void store(std::string_view session, const std::string& origin) = 0;
    // Succeeds when nothing was stored.
    virtual void remove(const std::string& origin) = 0;
};

} // namespace orvane
