/*
 * Binds a key to the provider authority and origins it may be sent to, and checks later use
 * against that binding. A binding is taken from a provider's fields or decoded from JSON. `allows`
 * then compares it with the fields as they are after validation, and `allowsService` first works
 * out the address that those fields call.
 */
#include "core/providers/CredentialReference.h"

#include "base/Json.h"
#include "base/Text.h"
#include "core/providers/ProviderEndpoints.h"

namespace orvane {

namespace {

constexpr std::size_t maximumAuthorityBytes = 1024;

bool isWellFormed(const CredentialReference& reference) {
    const auto& origins = reference.destinations;
    return !reference.authority.empty() && reference.authority.size() <= maximumAuthorityBytes &&
           (origins.size() == 1 || (origins.size() == 2 && origins[0] != origins[1])) &&
           std::ranges::all_of(origins, [](const auto& entry) { return ProviderDestination::origin(entry) == entry; });
}

} // namespace

bool isValidSecret(std::string_view secret) {
    return !secret.empty() && secret.size() <= maximumSecretBytes && text::isValidUtf8(secret) &&
           !text::containsScalar(secret, text::isWhitespace) && !text::containsScalar(secret, text::isControl);
}

CredentialReference CredentialReference::forFields(Uuid id, const ProviderFields& fields) {
    return {id, fields.authority(), fields.destinations()};
}

bool CredentialReference::allows(const ProviderFields& fields, std::string_view destination) const {
    const auto origin = ProviderDestination::origin(destination);
    if (!origin || !fields.isValid())
        return false;
    // validated() throws on bad fields, so isValid() has to come first. The normalised copy lets
    // another spelling of the same host still match.
    const auto valid = fields.validated();
    const auto isListed = [&](const std::string& entry) { return std::ranges::count(destinations, entry) > 0; };
    // The other origins of the fields must be listed too: a key bound to the https origin alone
    // does not serve fields that also name a websocket.
    return authority == valid.authority() && isListed(*origin) && std::ranges::all_of(valid.destinations(), isListed);
}

bool CredentialReference::allowsService(const ProviderFields& fields) const {
    const auto destination = endpoints::service(fields);
    return destination && allows(fields, *destination);
}

Json CredentialReference::toJson() const {
    auto json = Json::object();
    setField(json, "id", id);
    setField(json, "authority", authority);
    setField(json, "destinations", destinations);
    return json;
}

CredentialReference CredentialReference::fromJson(const Json& json) {
    CredentialReference reference{field<Uuid>(json, "id"), field<std::string>(json, "authority"),
                                  field<std::vector<std::string>>(json, "destinations")};
    require(isWellFormed(reference), ProviderConfigurationError::invalidBinding);
    return reference;
}

} // namespace orvane
