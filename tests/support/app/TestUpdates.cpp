/*
 * Lays out an installed release as a small shell script that prints its version, next to a site
 * that publishes a newer one. info and services give an updater what it needs to find that site
 * and replace the bundle, and runInstalled shows which version is in place afterwards.
 */
#include "support/app/TestUpdates.h"

#include "base/Json.h"
#include "core/updates/UpdateConfiguration.h"
#include "platform/process/ChildProcess.h"

namespace orvane::test {

InstalledRelease::InstalledRelease() {
    std::filesystem::create_directories(bundle / "bin");
    replaceFile(bundle / "bin/orvane", "#!/bin/sh\necho 1.0.0\n");
    // The script must be executable, or runInstalled could not start it.
    std::filesystem::permissions(bundle / "bin/orvane", std::filesystem::perms(0755));
    site.publish("1.1.0", releaseArchive("1.1.0"));
}

Json InstalledRelease::info() const {
    namespace keys = bundle_info;
    return {{keys::distributionChannel, "direct"},
            {keys::updateFeed, UpdateSite::feedURL},
            {keys::updatePublicKey, site.key().publicKey()},
            {keys::verifiesBeforeUnpacking, true},
            {keys::requiresSignedFeed, true},
            {keys::installsThroughLauncher, true}};
}

UpdaterServices InstalledRelease::services(ExecutorPtr executor, Json bundleInfo) {
    // The version given here matches what the script prints. The relaunch callback captures this,
    // so the release must outlive the updater that uses these services.
    return {std::move(executor),
            std::make_shared<const Json>(std::move(bundleInfo)),
            {bundle, *UpdateVersion::parse("1.0.0")},
            site.route(),
            home / "updates.json",
            [this] { ++relaunches; }};
}

std::string InstalledRelease::runInstalled() const {
    ChildProcess program({(bundle / "bin/orvane").string()}, {.pipeOutput = true});
    return program.readOutput();
}

} // namespace orvane::test
