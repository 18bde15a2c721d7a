/*
 * Vets a redirect by hop number first, then by the parsed address; an address that does not parse
 * is refused like a forbidden one.
 */
#include "core/models/ModelRedirects.h"

#include "core/providers/Url.h"

#include <algorithm>

namespace orvane {

bool permitsModelRedirect(std::string_view address, int hop, std::span<const std::string_view> hosts, int maximumHops) {
    if (hop < 1 || hop > maximumHops)
        return false;
    const auto target = Url::parse(address);
    if (!target || target->scheme != "https" || target->userInfo || target->fragment || target->host.empty() ||
        (target->port && *target->port != 443))
        return false;
    // Url::parse lower-cases the host already.
    return std::ranges::any_of(hosts, [&](std::string_view host) {
        // substr(1) keeps the dot, so "*.example.org" matches "a.example.org" but neither
        // "example.org" nor "badexample.org".
        return host.starts_with("*.") ? target->host.ends_with(host.substr(1)) : target->host == host;
    });
}

} // namespace orvane
