/*
 * Opens a signed update feed and orders the versions it names. The feed is split at its first
 * newline, the signature is checked over the raw bytes after it, and only then is the JSON parsed
 * into an offer. A failed signature gives feedRefused, and unusable content under a good signature
 * gives feedMalformed.
 */
#include "core/updates/UpdateFeed.h"

#include "base/Bytes.h"
#include "base/Ed25519.h"
#include "base/Error.h"
#include "base/Json.h"
#include "base/Text.h"
#include "core/updates/UpdateConfiguration.h"

#include <charconv>

namespace orvane {

std::optional<UpdateVersion> UpdateVersion::parse(std::string_view text) {
    UpdateVersion version;
    for (const std::string_view part : text::split(text, ".")) {
        std::uint32_t number = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
        // The parser stops at the first character that is no digit, so "4b" is caught by the end
        // check, "1..2" by the empty part and 4294967296 by the overflow error.
        if (part.empty() || error != std::errc() || end != part.data() + part.size())
            return std::nullopt;
        version.parts_.push_back(number);
    }
    return version;
}

std::string UpdateVersion::string() const {
    return text::join(parts_ | std::views::transform([](std::uint32_t part) { return std::to_string(part); }), ".");
}

// Parts compare as numbers from the left, so 1.10 ranks above 1.9, and 1.4 below 1.4.1 because its
// absent third part is taken as 0.
std::strong_ordering UpdateVersion::operator<=>(const UpdateVersion& other) const {
    for (std::size_t index = 0; index < std::max(parts_.size(), other.parts_.size()); ++index) {
        const auto mine = index < parts_.size() ? parts_[index] : 0;
        const auto theirs = index < other.parts_.size() ? other.parts_[index] : 0;
        if (mine != theirs)
            return mine <=> theirs;
    }
    return std::strong_ordering::equal;
}

namespace {

[[noreturn]] void malformed(std::string_view what) {
    throw Error(UpdateError::feedMalformed, 0, std::string(what));
}

UpdateOffer offerOf(const Json& item) {
    const auto version = UpdateVersion::parse(field<std::string>(item, "version"));
    if (!version)
        malformed("version");
    const Json& archive = member(item, "archive");
    UpdateOffer offer{*version, field<std::string>(archive, "url"), field<std::int64_t>(archive, "size"), {}};
    if (!isSafeFeedAddress(offer.archiveURL))
        malformed("archive address");
    if (offer.archiveSize <= 0)
        malformed("archive size");
    const auto signature = decodeBase64(field<std::string>(archive, "signature"));
    if (!signature || signature->size() != ed25519SignatureSize)
        malformed("archive signature");
    offer.archiveSignature = *signature;
    return offer;
}

} // namespace

UpdateOffer openSignedFeed(std::string_view feed, std::string_view publicKey) {
    const auto lineEnd = feed.find('\n');
    if (lineEnd == std::string_view::npos)
        throw Error(UpdateError::feedRefused, 0, "unsigned");
    const auto signature = decodeBase64(feed.substr(0, lineEnd));
    const auto body = feed.substr(lineEnd + 1);
    // The signature covers the body byte for byte, so even a changed space in the JSON makes it
    // fail.
    if (!signature || !ed25519Verifies(publicKey, body, *signature))
        throw Error(UpdateError::feedRefused);
    try {
        return offerOf(parseJson(body));
    } catch (const Error<JsonError>& error) {
        malformed(error.what());
    }
}

} // namespace orvane
