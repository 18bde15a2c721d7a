/*
 * Reduces an address to a bare origin by parsing it, refusing a real path and checking the rebuilt
 * text.
 */
#include "core/hosted/ManagedEndpoint.h"

#include "core/post/PostTranscriptionError.h"
#include "core/providers/ProviderDestination.h"

namespace orvane {

const std::string_view ManagedEndpoint::official = ORVANE_MANAGED_ORIGIN;

ManagedEndpoint::ManagedEndpoint(std::string_view address) {
    auto url = ProviderDestination::httpUrl(address);
    require(isOneOf(url.path, "", "/"), PostTranscriptionError::invalidDestination);
    // Without this, an address with a trailing slash would compare unequal to the same one without
    // it.
    url.path.clear();
    origin_ = url.string();
    require(ProviderDestination::allowsHTTPService(origin_), PostTranscriptionError::invalidDestination);
}

} // namespace orvane
