/*
 * Gathers three build macros and three fixed flags into one JSON object, made afresh at each call.
 */
#include "local/updates/BundleInfo.h"

#include "base/Json.h"
#include "core/updates/UpdateConfiguration.h"

namespace orvane {

Json bundleInfo() {
    Json info = Json::object();
    // Each macro must be defined as a string, empty when there is nothing to say, or the calls
    // below would not compile.
    const auto put = [&info](std::string_view key, std::string_view value) {
        if (!value.empty())
            info[std::string(key)] = value;
    };
    put(bundle_info::distributionChannel, ORVANE_UPDATE_CHANNEL);
    put(bundle_info::updateFeed, ORVANE_UPDATE_FEED);
    put(bundle_info::updatePublicKey, ORVANE_UPDATE_KEY);
    // The updater always works so; a build cannot turn these off.
    for (const auto flag :
         {bundle_info::verifiesBeforeUnpacking, bundle_info::requiresSignedFeed, bundle_info::installsThroughLauncher})
        info[std::string(flag)] = true;
    return info;
}

} // namespace orvane
