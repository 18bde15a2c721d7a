#pragma once

#include "app/updates/DirectUpdater.h"
#include "platform/files/Files.h"
#include "support/platform/ReleaseFiles.h"

namespace orvane::test {

// A bundle of version 1.0.0 in a folder of the user's, and the site that offers 1.1.0 for it.
struct InstalledRelease {
    InstalledRelease();

    // A complete configuration for the site.
    Json info() const;
    // Counts relaunches in `relaunches`.
    UpdaterServices services(ExecutorPtr executor, Json bundleInfo);
    // What the bundle's program prints.
    std::string runInstalled() const;

    UpdateSite site;
    TemporaryFolder home;
    const Path bundle = home / "Orvane";
    int relaunches = 0;
};

} // namespace orvane::test
