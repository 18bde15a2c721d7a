#pragma once

#include "core/providers/ProviderConfiguration.h"

#include <stop_token>

namespace orvane {

class CredentialLease;
class ProviderSettingsStore;

// The key that a stopped job goes on with while the settings now hold another one.
struct ReplacedKey {
    // Its last four characters, so that the user can tell it apart. Nothing when the keyring could not be read, or
    // when the key is so short that four characters would give most of it away.
    std::optional<std::string> ending;

    bool operator==(const ReplacedKey&) const = default;
};

// Nothing when the job's configuration uses the key that `saved` has. Otherwise reads the pinned key through `pinned`
// and keeps only its ending. Blocks, on the keyring among others; a read that fails only leaves the ending out.
// `pinned` is called only when the key was replaced.
std::optional<ReplacedKey> replacedKey(const ProviderConfiguration& job, const ProviderConfiguration& saved,
                                       ProviderSettingsStore& store, const std::function<CredentialLease()>& pinned,
                                       std::string_view destination, const std::stop_token& stop);

// What a sheet says of it; `freedBy` names the command that lets the key go.
std::string replacedKeyNote(const ReplacedKey& key, std::string_view freedBy);

} // namespace orvane
