/*
 * Builds the configurations that are saved or run, with the constructor as their one gate.
 * Decoding, changing the local model and deriving a hosted job end in it, so their results meet
 * the same checks. Nothing is edited in place; a change gives a new value.
 */
#include "core/providers/ProviderConfiguration.h"

#include "base/Json.h"

namespace orvane {

using enum ProviderConfigurationError;

ProviderConfiguration::ProviderConfiguration(const ProviderFields& fields, std::int64_t revision,
                                             std::optional<CredentialReference> credential)
    : fields_(fields), revision_(revision), credential_(std::move(credential)) {
    require(revision_ >= 0, invalidRevision);
    fields_ = fields.validated();
    // Runs after the fields are normalised. `http` is one of their own origins, so what this tests
    // is whether the key covers the authority and the whole set of origins.
    require(!credential_ || credential_->allows(fields_, fields_.http), invalidBinding);
    require(encoded().size() <= maximumEncodedBytes, invalidBinding);
}

bool ProviderConfiguration::allowsInitialLocalPost() const {
    return fields_.purpose == ProviderPurpose::transcription && revision_ == 0 && !credential_ && fields_.needsKey();
}

ProviderConfiguration ProviderConfiguration::startingInitialLocalPost(const LocalPostModel& model) const {
    require(allowsInitialLocalPost(), invalidBinding);
    return withLocalPost(model);
}

ProviderConfiguration ProviderConfiguration::selectingPostModel(const LocalPostModel& model) const {
    // The stored locale is in canonical form, so `model.locale` must be spelled that way to match.
    require(fields_.localPost && fields_.localPost->locale == model.locale, invalidBinding);
    return withLocalPost(model);
}

ProviderConfiguration ProviderConfiguration::withLocalPost(const LocalPostModel& model) const {
    auto fields = fields_;
    fields.localPost = model;
    return {fields, revision_, credential_};
}

ProviderConfiguration ProviderConfiguration::postJobConfiguration() const {
    if (!fields_.managedOrigin)
        return *this;
    ProviderFields hosted(ProviderPurpose::transcription);
    hosted.http = *fields_.managedOrigin;
    // With region and websocket empty, validateTranscription returns before the Alibaba host
    // rules. The user's key is left out of the result, while the revision is kept.
    hosted.websocket = hosted.region = hosted.realtimeModel = "";
    hosted.model = "Orvane-Gemini";
    hosted.managedOrigin = fields_.managedOrigin;
    return {hosted, revision_};
}

std::string ProviderConfiguration::encoded() const {
    return writeJson(toJson(), Slashes::escaped);
}

Json ProviderConfiguration::toJson() const {
    auto json = Json::object();
    setField(json, "fields", fields_);
    setField(json, "revision", revision_);
    setField(json, "credential", credential_);
    return json;
}

ProviderConfiguration ProviderConfiguration::fromJson(const Json& json) {
    return {field<ProviderFields>(json, "fields"), field<std::int64_t>(json, "revision"),
            field<std::optional<CredentialReference>>(json, "credential")};
}

} // namespace orvane
