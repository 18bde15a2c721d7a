#pragma once

#include <exception>
#include <optional>
#include <string_view>

namespace orvane {

// Why the keyring gave no API key, where that is what `error` says: it is locked, or there is no keyring service.
// A key that could not be read was never sent.
std::optional<std::string_view> keyringFailureCause(const std::exception& error);

} // namespace orvane
