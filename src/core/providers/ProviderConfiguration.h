#pragma once

#include "core/providers/CredentialReference.h"

#include <map>

namespace orvane {

// What is saved for a purpose and pinned by a job. Every one that exists, decoded ones too, has valid fields and
// no key other than one that covers them.
class ProviderConfiguration {
public:
    static constexpr std::size_t maximumEncodedBytes = 16384;

    // Keeps the normalised fields. Fails with ProviderConfigurationError or as ProviderFields::validated() does.
    ProviderConfiguration(const ProviderFields& fields, std::int64_t revision,
                          std::optional<CredentialReference> credential = std::nullopt);

    const ProviderFields& fields() const { return fields_; }
    std::int64_t revision() const { return revision_; }
    const std::optional<CredentialReference>& credential() const { return credential_; }

    // Whether this is a transcription configuration that the user has never touched.
    bool allowsInitialLocalPost() const;
    // Both fail with invalidBinding where they do not apply. Selecting changes the model, never the locale.
    ProviderConfiguration startingInitialLocalPost(const LocalPostModel& model) const;
    ProviderConfiguration selectingPostModel(const LocalPostModel& model) const;
    // What a transcription job runs with: for the hosted service, nothing of the user's own provider.
    ProviderConfiguration postJobConfiguration() const;

    // The stored form; read it with decodeJson().
    std::string encoded() const;
    Json toJson() const;
    static ProviderConfiguration fromJson(const Json& json);
    bool operator==(const ProviderConfiguration&) const = default;

private:
    ProviderConfiguration withLocalPost(const LocalPostModel& model) const;

    ProviderFields fields_;
    std::int64_t revision_;
    std::optional<CredentialReference> credential_;
};

using ProviderConfigurations = std::map<ProviderPurpose, ProviderConfiguration>;

} // namespace orvane
