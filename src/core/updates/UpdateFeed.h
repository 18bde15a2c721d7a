#pragma once

#include "base/Enum.h"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

ORVANE_ENUM(UpdateError, feedUnreachable, feedRefused, feedMalformed, downloadFailed, archiveRefused, archiveMalformed,
            bundleNotOwned, installFailed);

// A release number: dot-separated decimal parts, "1.4.10". Missing parts count as 0, so 1.4 and 1.4.0 are equal.
class UpdateVersion {
public:
    static std::optional<UpdateVersion> parse(std::string_view text);

    std::string string() const;

    std::strong_ordering operator<=>(const UpdateVersion& other) const;
    bool operator==(const UpdateVersion& other) const { return (*this <=> other) == 0; }

private:
    std::vector<std::uint32_t> parts_;
};

// The newest release, as the feed offers it.
struct UpdateOffer {
    UpdateVersion version;
    std::string archiveURL;
    std::int64_t archiveSize = 0;
    // 64 raw bytes: the release key's signature of the whole archive.
    std::string archiveSignature;
};

// The feed is a line with the base64 signature of what follows it, and then a JSON object:
//
//     {"version": "1.2.0", "archive": {"url": "https://…", "size": 1234, "signature": "base64"}}
//
// Fails with feedRefused unless the signature is the release key's (32 raw bytes), and with feedMalformed.
UpdateOffer openSignedFeed(std::string_view feed, std::string_view publicKey);

// The largest feed that is read.
inline constexpr std::size_t feedLimit = 64 << 10;

} // namespace orvane
