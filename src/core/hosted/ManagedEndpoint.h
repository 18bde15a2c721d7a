#pragma once

#include <string>
#include <string_view>

namespace orvane {

// The origin of the hosted service: canonical, without a path, and encrypted unless it is on this computer.
class ManagedEndpoint {
public:
    // The built-in origin, which is chosen when the program is built.
    static const std::string_view official;

    // Fails with the invalidDestination of ProviderConfigurationError or of PostTranscriptionError.
    explicit ManagedEndpoint(std::string_view address);

    const std::string& origin() const { return origin_; }

    bool operator==(const ManagedEndpoint&) const = default;

private:
    std::string origin_;
};

} // namespace orvane
