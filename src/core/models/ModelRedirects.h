#pragma once

#include <span>
#include <string_view>

namespace orvane {

// The one rule for following a redirect of a model download: hop 1 to `maximumHops`, https only, on the default port,
// with no user, no password and no fragment, to one of `hosts` (lower case; "*.example.org" stands for the hosts
// under it). Path and query are free.
bool permitsModelRedirect(std::string_view address, int hop, std::span<const std::string_view> hosts,
                          int maximumHops = 5);

} // namespace orvane
