/*
 * Decides which purposes can run, given the saved configurations and the ids of keys that are out
 * of reach.
 */
#include "core/providers/ModelCapabilities.h"

namespace orvane {

ModelCapabilities::ModelCapabilities(const ProviderConfigurations& configurations,
                                     const std::set<Uuid>& unavailableCredentials) {
    const auto isAvailable = [&](ProviderPurpose purpose) {
        const auto saved = configurations.find(purpose);
        if (saved == configurations.end())
            return false;
        const auto& fields = saved->second.fields();
        const auto& key = saved->second.credential();
        // A route without a key is available once saved; otherwise the key must be present,
        // reachable and bound to the address that the purpose calls.
        return !fields.needsKey() || (key && !unavailableCredentials.contains(key->id) && key->allowsService(fields));
    };
    post = isAvailable(ProviderPurpose::transcription);
    realtime = isAvailable(ProviderPurpose::realtime);
    language = isAvailable(ProviderPurpose::summary);
}

bool ModelCapabilities::allows(RecordingMode mode) const {
    // A mode other than audioOnly and postRecording falls to `realtime`.
    return mode == RecordingMode::audioOnly || (mode == RecordingMode::postRecording ? post : realtime);
}

} // namespace orvane
