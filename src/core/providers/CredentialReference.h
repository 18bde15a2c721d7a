#pragma once

#include "base/Uuid.h"
#include "core/providers/ProviderFields.h"

namespace orvane {

inline constexpr std::size_t maximumSecretBytes = 4096;

// Whether `secret` can be an API key: UTF-8 of a bounded length, without white space or control characters.
bool isValidSecret(std::string_view secret);

// The identity of a key in the keyring, and where that key may be sent. It never holds the secret.
struct CredentialReference {
    Uuid id;
    std::string authority;
    std::vector<std::string> destinations;

    // A key for `fields` as they are.
    static CredentialReference forFields(Uuid id, const ProviderFields& fields);

    // Whether `fields` are valid and wholly covered by this key, and `destination` is on one of its origins.
    bool allows(const ProviderFields& fields, std::string_view destination) const;
    // The same towards the address that the purpose of `fields` calls; false when there is none.
    bool allowsService(const ProviderFields& fields) const;

    Json toJson() const;
    // A malformed binding is ProviderConfigurationError::invalidBinding.
    static CredentialReference fromJson(const Json& json);
    bool operator==(const CredentialReference&) const = default;
};

} // namespace orvane
