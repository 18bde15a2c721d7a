/*
 * Reduces addresses to one spelling and decides which of them are acceptable. Stored and compared
 * forms pass through canonicalUrl, whose refusal becomes an error in requireCanonical and an empty
 * result in `origin`. allowsHTTPService is a separate, looser test for an address about to be
 * called.
 */
#include "core/providers/ProviderDestination.h"

#include "base/Ascii.h"
#include "base/Text.h"

namespace orvane::ProviderDestination {

namespace {

using Schemes = std::initializer_list<std::string_view>;

constexpr std::size_t maximumAddressBytes = 2048;
constexpr std::size_t maximumHostBytes = 253;
constexpr std::size_t maximumLabelBytes = 63;

bool isLabel(std::string_view label) {
    return !label.empty() && label.size() <= maximumLabelBytes && ascii::isAlphanumericOr(label, "-") &&
           !label.starts_with('-') && !label.ends_with('-');
}

// An IPv6 literal fails here, since a label cannot hold its colons.
bool isPlainHost(std::string_view host) {
    return !host.empty() && host.size() <= maximumHostBytes && std::ranges::all_of(text::split(host, "."), isLabel);
}

std::optional<Url> canonicalUrl(std::string_view address, Schemes schemes) {
    // The length limit applies before trimming, so surrounding spaces count.
    auto url = address.size() <= maximumAddressBytes ? Url::parse(text::trim(address)) : std::nullopt;
    if (!url || std::ranges::count(schemes, url->scheme) == 0 || !isPlainHost(url->host) || url->userInfo ||
        url->query || url->fragment)
        return std::nullopt;
    if ((url->scheme == "https" && url->port == 443) || (url->scheme == "http" && url->port == 80))
        url->port.reset();
    return url;
}

Url requireCanonical(std::string_view address, Schemes schemes) {
    auto url = canonicalUrl(address, schemes);
    require(url.has_value(), ProviderConfigurationError::invalidDestination);
    return std::move(*url);
}

} // namespace

std::string canonical(std::string_view address, Schemes allowedSchemes) {
    return requireCanonical(address, allowedSchemes).string();
}

Url httpUrl(std::string_view address) {
    return requireCanonical(address, {"https", "http"});
}

std::optional<std::string> origin(std::string_view address) {
    // The address has to parse untrimmed as well, before canonicalUrl trims it.
    auto url = Url::parse(address) ? canonicalUrl(address, {"https", "http", "wss"}) : std::nullopt;
    if (!url)
        return std::nullopt;
    url->path.clear();
    return url->string();
}

bool allowsHTTPService(std::string_view address) {
    const auto url = Url::parse(address);
    // Path, query and fragment are not looked at, and wss is refused.
    return url && !url->userInfo && !url->host.empty() &&
           (url->scheme == "https" || (url->scheme == "http" && isLocalHost(url->host)));
}

bool isLocalHost(std::string_view host) {
    return isOneOf(host, "localhost", "127.0.0.1");
}

} // namespace orvane::ProviderDestination
