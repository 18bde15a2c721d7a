#include "agent_share/mcp/FileUri.h"

#include "base/Text.h"

#include <fmt/format.h>

#include <charconv>

namespace orvane {

std::string fileUri(const std::filesystem::path& path) {
    std::string uri = "file://";
    for (const unsigned char byte : path.native()) {
        const bool plain = (byte < 0x80 && text::isAlphanumeric(byte)) || std::string_view("/-._~").contains(byte);
        uri += plain ? std::string(1, byte) : fmt::format("%{:02X}", byte);
    }
    return uri;
}

std::optional<std::string> pathOfFileUri(std::string_view uri) {
    constexpr std::string_view scheme = "file:";
    if (text::lowercased(uri.substr(0, scheme.size())) != scheme)
        return std::nullopt;
    uri = uri.substr(0, uri.find_first_of("?#")).substr(scheme.size());
    if (uri.starts_with("//"))
        uri.remove_prefix(std::min(uri.find('/', 2), uri.size()));
    while (uri.size() > 1 && uri.ends_with('/'))
        uri.remove_suffix(1);

    std::string path;
    while (!uri.empty()) {
        unsigned char byte = uri.front();
        const bool escaped = byte == '%';
        if (escaped && (uri.size() < 3 || std::from_chars(&uri[1], uri.data() + 3, byte, 16).ptr != uri.data() + 3))
            return std::nullopt;
        path += static_cast<char>(byte);
        uri.remove_prefix(escaped ? 3 : 1);
    }
    return path;
}

} // namespace orvane
