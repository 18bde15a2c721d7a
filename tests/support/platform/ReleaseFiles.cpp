/*
 * Builds signed releases in memory and serves them as an update site on the loopback server.
 * ReleaseKey makes an Ed25519 key pair and signs with it, TarBuilder puts an archive together
 * block by block, and publish() signs the archive, then the item that describes it. The handler
 * serves both on the connections' threads, so the feed and the archive are touched under the
 * mutex. The tamper functions change them after signing, and the signatures are not made anew.
 */
#include "support/platform/ReleaseFiles.h"

#include "base/Bytes.h"
#include "base/Json.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace orvane::test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;

Key generatedKey() {
    EVP_PKEY* key = nullptr;
    const std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                         EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1)
        throw std::runtime_error("no Ed25519 key");
    return Key(key, EVP_PKEY_free);
}

std::string rawKey(EVP_PKEY* key, int (*get)(const EVP_PKEY*, unsigned char*, size_t*)) {
    // Both raw Ed25519 keys have 32 bytes. `size` goes in as the room there is and comes back as
    // what was written.
    std::string bytes(32, '\0');
    std::size_t size = bytes.size();
    if (get(key, reinterpret_cast<unsigned char*>(bytes.data()), &size) != 1 || size != 32)
        throw std::runtime_error("no raw key");
    return bytes;
}

void putOctal(std::string& header, std::size_t offset, std::size_t width, std::uint64_t value) {
    // Fills width - 1 digits with leading zeros and leaves the field's last byte alone: mode 0755
    // in 8 bytes becomes 0000755 and the zero byte already there. A value has to fit those digits,
    // or it runs into the next field.
    const auto digits = fmt::format("{:0{}o}", value, width - 1);
    header.replace(offset, digits.size(), digits);
}

} // namespace

ReleaseKey::ReleaseKey() {
    const Key key = generatedKey();
    privateKey_ = rawKey(key.get(), EVP_PKEY_get_raw_private_key);
    publicKey_ = encodeBase64(rawKey(key.get(), EVP_PKEY_get_raw_public_key));
}

std::string ReleaseKey::sign(std::string_view message) const {
    const Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(privateKey_.data()),
                                               privateKey_.size()),
                  EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    // Ed25519 hashes for itself, so no digest is named and the message is signed in one call.
    if (!key || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("signing failed");
    return signature;
}

void TarBuilder::header(const std::string& name, char type, std::size_t size, int mode, const std::string& linkTarget) {
    std::string block(512, '\0');
    // Names over 100 bytes are cut, which keeps the block at 512 bytes.
    block.replace(0, std::min<std::size_t>(name.size(), 100), name.substr(0, 100));
    putOctal(block, 100, 8, mode);
    putOctal(block, 108, 8, 0);
    putOctal(block, 116, 8, 0);
    putOctal(block, 124, 12, size);
    putOctal(block, 136, 12, 0);
    block[156] = type;
    block.replace(157, std::min<std::size_t>(linkTarget.size(), 100), linkTarget.substr(0, 100));
    block.replace(257, 6, std::string("ustar\0", 6));
    block.replace(263, 2, "00");
    // The checksum counts its own field as eight spaces, so they go in before the sum is taken,
    // and it is written last. The largest sum, 512 × 255, is 377000 in octal and fits the six
    // digits.
    block.replace(148, 8, 8, ' ');
    unsigned sum = 0;
    for (const char byte : block)
        sum += static_cast<unsigned char>(byte);
    putOctal(block, 148, 7, sum);
    bytes_ += block;
}

TarBuilder& TarBuilder::folder(const std::string& name) {
    header(name, '5', 0, 0755, {});
    return *this;
}

TarBuilder& TarBuilder::file(const std::string& name, std::string_view content, int mode) {
    header(name, '0', content.size(), mode, {});
    bytes_.append(content);
    // Pads to a whole block: 7 bytes get 505 more, while 512 bytes, or an empty file, get nothing
    // thanks to the outer remainder.
    bytes_.append((512 - content.size() % 512) % 512, '\0');
    return *this;
}

TarBuilder& TarBuilder::link(const std::string& name, const std::string& target) {
    header(name, '2', 0, 0777, target);
    return *this;
}

TarBuilder& TarBuilder::entry(const std::string& name, char type, const std::string& linkTarget) {
    header(name, type, 0, 0644, linkTarget);
    return *this;
}

std::string TarBuilder::archive() const {
    // Two zero blocks end an archive. They are added to a copy, so the builder can still go on.
    return bytes_ + std::string(1024, '\0');
}

std::string releaseArchive(const std::string& version) {
    return TarBuilder()
        .folder("bin/")
        .file("bin/orvane", fmt::format("#!/bin/sh\necho {}\n", version), 0755)
        .folder("lib/")
        .file("lib/liborvane.so." + version, "library")
        .link("lib/liborvane.so", "liborvane.so." + version)
        .archive();
}

UpdateSite::UpdateSite()
    : server_([this](Peer& peer) {
          const std::scoped_lock lock(mutex_);
          const std::string& target = peer.request().target;
          if (target == "/feed")
              peer.respond(200, feed_, {{"Content-Type", "text/plain"}});
          else if (target == "/release.tar")
              peer.respond(200, archive_, {{"Content-Type", "application/x-tar"}});
          else
              peer.respond(404);
      }) {}

void UpdateSite::publish(const std::string& version, const std::string& archive) {
    const Json item{{"version", version},
                    {"archive",
                     {{"url", "https://updates.orvane.test/release.tar"},
                      {"size", archive.size()},
                      {"signature", encodeBase64(key_.sign(archive))}}}};
    // Kept as one string, since the signature holds for these exact bytes; the feed is the
    // signature's line, then them.
    const std::string body = writeJson(item);
    const std::scoped_lock lock(mutex_);
    feed_ = encodeBase64(key_.sign(body)) + "\n" + body;
    archive_ = archive;
}

void UpdateSite::tamperFeed(const std::function<std::string(std::string)>& change) {
    const std::scoped_lock lock(mutex_);
    feed_ = change(feed_);
}

void UpdateSite::tamperArchive(const std::function<std::string(std::string)>& change) {
    const std::scoped_lock lock(mutex_);
    archive_ = change(archive_);
}

int UpdateSite::requestsFor(const std::string& path) const {
    // The whole target is compared, so a request with a query does not count for the bare path.
    return int(std::ranges::count(server_.requests(), path, &ReceivedRequest::target));
}

} // namespace orvane::test
