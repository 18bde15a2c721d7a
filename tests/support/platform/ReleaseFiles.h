#pragma once

#include "support/platform/LoopbackServer.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::test {

// A fresh Ed25519 key pair, as a release is signed with.
class ReleaseKey {
public:
    ReleaseKey();

    // Canonical base64 of the 32 raw bytes, as a bundle carries it.
    const std::string& publicKey() const { return publicKey_; }
    // 64 raw bytes.
    std::string sign(std::string_view message) const;

private:
    std::string privateKey_;
    std::string publicKey_;
};

// A ustar archive written member by member. Names and links go in as given, whatever they say.
class TarBuilder {
public:
    TarBuilder& folder(const std::string& name);
    TarBuilder& file(const std::string& name, std::string_view content, int mode = 0644);
    TarBuilder& link(const std::string& name, const std::string& target);
    // Any other type flag, such as '1' for a hard link or '3' for a character device.
    TarBuilder& entry(const std::string& name, char type, const std::string& linkTarget = {});

    // With the two empty blocks that end an archive.
    std::string archive() const;

private:
    void header(const std::string& name, char type, std::size_t size, int mode, const std::string& linkTarget);

    std::string bytes_;
};

// A bundle as a release holds it: a program that prints its version, and a library beside it.
std::string releaseArchive(const std::string& version);

// Plays the update site over HTTPS: a signed feed at /feed that offers one release at /release.tar.
class UpdateSite {
public:
    static constexpr auto feedURL = "https://updates.orvane.test/feed";

    UpdateSite();

    const ReleaseKey& key() const { return key_; }
    NetworkRoute route() const { return server_.route(); }
    const LoopbackServer& server() const { return server_; }

    // Offers `archive` as `version`, signed as it is.
    void publish(const std::string& version, const std::string& archive);
    // Replaces what is served, leaving the signatures as they were.
    void tamperFeed(const std::function<std::string(std::string)>& change);
    void tamperArchive(const std::function<std::string(std::string)>& change);

    // How often each path was asked for.
    int requestsFor(const std::string& path) const;

private:
    ReleaseKey key_;
    mutable std::mutex mutex_;
    std::string feed_;
    std::string archive_;
    LoopbackServer server_;
};

} // namespace orvane::test
