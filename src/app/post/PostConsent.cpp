/*
 * Names where a consent's audio goes: nowhere for an on-device model, else the managed origin,
 * else the fields' own service.
 */
#include "app/post/PostConsent.h"

#include "core/providers/ProviderEndpoints.h"

namespace orvane {

std::optional<std::string> PostConsent::destination() const {
    const ProviderFields& fields = configuration.fields();
    if (fields.localPost)
        return std::nullopt;
    return fields.managedOrigin ? fields.managedOrigin : endpoints::service(fields);
}

} // namespace orvane
