#pragma once

#include "base/JsonFields.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The keys of the bundle's information that decide whether this build may update itself.
namespace bundle_info {
// The application's own: "direct" for a build that is distributed directly.
inline constexpr std::string_view distributionChannel = "OrvaneDistributionChannel";
// The updater's: where its feed lies, the key that signs its releases, and three promises that must all be true.
inline constexpr std::string_view updateFeed = "UpdaterFeed";
inline constexpr std::string_view updatePublicKey = "UpdaterPublicKey";
inline constexpr std::string_view verifiesBeforeUnpacking = "UpdaterVerifiesBeforeUnpacking";
inline constexpr std::string_view requiresSignedFeed = "UpdaterRequiresSignedFeed";
inline constexpr std::string_view installsThroughLauncher = "UpdaterInstallsThroughLauncher";
} // namespace bundle_info

// A complete and safe update configuration. The updater reads the same keys itself; these checks make sure that
// what it reads is there, is encrypted and cannot be misread.
struct UpdateConfiguration {
    // As written in the bundle: https, with a host, and without credentials, query or fragment.
    std::string feedURL;
    // Canonical base64 of 32 bytes, exactly as read.
    std::string publicKey;

    // Nothing, without a reason, when any key is missing or unsafe. `info` is an object of any values.
    static std::optional<UpdateConfiguration> from(const Json& info);

    bool operator==(const UpdateConfiguration&) const = default;
};

// Whether `text` is the canonical base64 of exactly 32 bytes: padded, without line breaks or stray bits.
bool isCanonicalKey(std::string_view text);

// Whether `feed` is an address that the updater may read: https exactly as written, a host, no user, password,
// query or fragment, no unexpanded "$(" and no whitespace.
bool isSafeFeedAddress(std::string_view feed);

} // namespace orvane
