#pragma once

#include "core/updates/UpdateConfiguration.h"
#include "core/updates/UpdateFeed.h"
#include "platform/files/Files.h"
#include "platform/network/HttpClient.h"

#include <memory>
#include <optional>
#include <stop_token>

namespace orvane {

// Where this program lives and what it is, for the updater.
struct InstalledBundle {
    // The folder that holds bin/orvane and everything else that a release replaces.
    Path folder;
    UpdateVersion version;

    // Whether the user may replace the folder in one step: it is theirs, and so is the folder around it.
    bool isOwnFolder() const;
};

// A release that has been downloaded, checked against its signature and unpacked beside the bundle. What is left of
// it goes with the object.
class PreparedUpdate {
public:
    PreparedUpdate(TemporaryFolder staging, Path bundle, UpdateVersion version)
        : staging_(std::move(staging)), bundle_(std::move(bundle)), version_(std::move(version)) {}

    const UpdateVersion& version() const { return version_; }
    // The unpacked release, until it is installed.
    Path unpacked() const { return staging_ / "bundle"; }

    // Puts the release where the bundle was, in one step, and removes the old bundle. Fails with installFailed, and
    // then the old bundle is still in place.
    void install();

private:
    TemporaryFolder staging_;
    Path bundle_;
    UpdateVersion version_;
};

// The blocking work of the updater: reading the signed feed and fetching a release. Any thread may call.
class ReleaseChannel {
public:
    ReleaseChannel(UpdateConfiguration configuration, InstalledBundle bundle, NetworkRoute route = {});

    const InstalledBundle& bundle() const { return bundle_; }

    // The release that the feed offers when it is newer than this one. Fails with feedUnreachable, feedRefused or
    // feedMalformed.
    std::optional<UpdateOffer> check(const std::stop_token& stop = {}) const;
    // Downloads the archive, checks its signature and only then unpacks it. Fails with downloadFailed,
    // archiveRefused or archiveMalformed.
    std::unique_ptr<PreparedUpdate> prepare(const UpdateOffer& offer, const std::stop_token& stop = {}) const;

private:
    void download(const UpdateOffer& offer, const FileDescriptor& file, const std::stop_token& stop) const;

    std::string publicKey_;
    std::string feedURL_;
    InstalledBundle bundle_;
    HttpClient client_;
};

} // namespace orvane
