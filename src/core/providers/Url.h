#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// An address of the form scheme://[userInfo@]host[:port][/path][?query][#fragment].
//
// Parsing repairs nothing: a byte that RFC 3986 does not allow in its place refuses the whole address, so what is
// checked here is what a transport later connects to. Scheme and host are lower-cased; the other parts stay as
// written, percent escapes included.
struct Url {
    std::string scheme;
    std::optional<std::string> userInfo;
    // May be empty. An IPv6 literal keeps its brackets.
    std::string host;
    // 1 to 65535.
    std::optional<int> port;
    // Empty, or beginning with "/".
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    static std::optional<Url> parse(std::string_view address);
    std::string string() const;

    // The path without any "/" at either end.
    std::string trimmedPath() const;
    // Appends `components`, which are already escaped, with one "/" before them.
    void appendPath(std::string_view components);
    // Escapes both and adds them to the query.
    void addQueryItem(std::string_view name, std::string_view value);

    bool operator==(const Url&) const = default;
};

// Escapes every byte but letters, digits and "-._~".
std::string percentEncoded(std::string_view text);
// Nothing when an escape is malformed.
std::optional<std::string> percentDecoded(std::string_view text);

} // namespace orvane
