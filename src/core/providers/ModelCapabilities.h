#pragma once

#include "core/providers/ProviderConfiguration.h"

#include <set>

namespace orvane {

// Which purposes the saved configurations can serve. The default serves none.
struct ModelCapabilities {
    ModelCapabilities() = default;
    ModelCapabilities(const ProviderConfigurations& configurations, const std::set<Uuid>& unavailableCredentials);

    bool post = false;
    bool realtime = false;
    bool language = false;

    bool allows(RecordingMode mode) const;
    RecordingMode effectiveMode(RecordingMode mode) const { return allows(mode) ? mode : RecordingMode::audioOnly; }

    bool operator==(const ModelCapabilities&) const = default;
};

} // namespace orvane
