#pragma once

#include "base/Error.h"
#include "core/providers/Url.h"

#include <initializer_list>

namespace orvane {

ORVANE_ENUM(ProviderConfigurationError, invalidDestination, invalidModel, invalidRevision, invalidBinding);

// The rules for every address that is stored, that a key is bound to or that a request goes to, so that two
// addresses that are equal in one place are equal in all.
namespace ProviderDestination {

// The one spelling of a typed address: trimmed, scheme and host in lower case, without the default port of http or
// https. It must have a plain DNS or IPv4 host and no user, query or fragment; otherwise invalidDestination.
std::string canonical(std::string_view address, std::initializer_list<std::string_view> allowedSchemes);

// The parts of a canonical https or http address.
Url httpUrl(std::string_view address);

// Scheme, host and port of an https, http or wss address that has a canonical form. A key is bound to origins.
std::optional<std::string> origin(std::string_view address);

// Whether a request may go there: by https to anyone, by http only to this computer.
bool allowsHTTPService(std::string_view address);

bool isLocalHost(std::string_view host);

} // namespace ProviderDestination

} // namespace orvane
