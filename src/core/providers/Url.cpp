/*
 * Splits an address into its parts, checks each against the bytes allowed there, and joins them
 * again. parse() cuts from the end towards the front and leaves the authority to readAuthority();
 * a failure anywhere discards the half-filled Url. Parts stay escaped in the struct, so string()
 * writes them back without encoding.
 */
#include "core/providers/Url.h"

#include "base/Ascii.h"
#include "base/Numbers.h"
#include "base/Text.h"

#include <fmt/core.h>

#include <cstdint>

namespace orvane {

namespace {

// Without "%", unlike the two sets below, so a host with percent escapes is refused.
constexpr std::string_view hostBytes = "-._~!$&'()*+,;=";
constexpr std::string_view userInfoBytes = "-._~!$&'()*+,;=%:";
constexpr std::string_view pathAndQueryBytes = "-._~!$&'()*+,;=%:@/?";

// Cuts `text` at its first `separator` and gives what followed it.
std::optional<std::string> cutAt(std::string_view& text, char separator) {
    // A separator at the very end gives an empty string, not nothing, so "?" without a query stays
    // distinct from no "?".
    const auto position = text.find(separator);
    if (position == std::string_view::npos)
        return std::nullopt;
    std::string tail(text.substr(position + 1));
    text = text.substr(0, position);
    return tail;
}

bool isEscaped(const std::optional<std::string>& part, std::string_view allowed) {
    // An absent part passes. The byte set lets "%" through anywhere; decoding then proves that two
    // hex digits follow each one.
    return !part || (ascii::isAlphanumericOr(*part, allowed) && percentDecoded(*part));
}

bool isScheme(std::string_view scheme) {
    return !scheme.empty() && ascii::isLetter(scheme.front()) && ascii::isAlphanumericOr(scheme, "+-.");
}

bool isHost(std::string_view host) {
    if (host.size() > 2 && host.starts_with('[') && host.ends_with(']'))
        return std::ranges::all_of(host.substr(1, host.size() - 2),
                                   [](char c) { return ascii::isHexDigit(c) || c == ':' || c == '.'; });
    return ascii::isAlphanumericOr(host, hostBytes);
}

bool readAuthority(std::string_view authority, Url& url) {
    // Cuts at the first "@"; a second one stays in the host, where isHost() refuses it.
    if (const auto at = authority.find('@'); at != std::string_view::npos) {
        url.userInfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
    }
    // The last colon starts a port unless the text ends in "]": "[::1]" has none, while "[::1]:80"
    // gives port 80 and host "[::1]".
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos && !authority.ends_with(']')) {
        url.port = parseNumber<std::uint16_t>(authority.substr(colon + 1));
        if (url.port.value_or(0) == 0)
            return false;
        authority = authority.substr(0, colon);
    }
    url.host = ascii::lowercased(authority);
    return isHost(url.host) && isEscaped(url.userInfo, userInfoBytes);
}

} // namespace

std::optional<Url> Url::parse(std::string_view address) {
    const auto schemeEnd = address.find("://");
    if (schemeEnd == std::string_view::npos)
        return std::nullopt;
    Url url;
    url.scheme = ascii::lowercased(address.substr(0, schemeEnd));
    auto rest = address.substr(schemeEnd + 3);
    url.fragment = cutAt(rest, '#');
    url.query = cutAt(rest, '?');
    if (const auto path = cutAt(rest, '/'))
        url.path = "/" + *path;
    const bool valid = isScheme(url.scheme) && readAuthority(rest, url) && isEscaped(url.path, pathAndQueryBytes) &&
                       isEscaped(url.query, pathAndQueryBytes) && isEscaped(url.fragment, pathAndQueryBytes);
    return valid ? std::optional(std::move(url)) : std::nullopt;
}

std::string Url::string() const {
    return fmt::format("{}://{}{}{}{}{}{}", scheme, userInfo ? *userInfo + "@" : "", host,
                       port ? fmt::format(":{}", *port) : "", path, query ? "?" + *query : "",
                       fragment ? "#" + *fragment : "");
}

std::string Url::trimmedPath() const {
    return std::string(text::trim(path, [](char32_t scalar) { return scalar == '/'; }));
}

void Url::appendPath(std::string_view components) {
    // "/v1" and "/v1/" both become "/v1/models" for "models", and an empty path becomes "/models".
    if (!path.ends_with('/'))
        path += '/';
    path += components;
}

void Url::addQueryItem(std::string_view name, std::string_view value) {
    query = fmt::format("{}{}={}", query ? *query + "&" : "", percentEncoded(name), percentEncoded(value));
}

std::string percentEncoded(std::string_view text) {
    std::string encoded;
    for (const char c : text) {
        if (ascii::isAlphanumericOr({&c, 1}, "-._~"))
            encoded += c;
        else
            encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
    return encoded;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '%') {
            decoded += text[index];
            continue;
        }
        // Near the end substr() gives fewer than two characters, which the size check turns into a
        // refusal: "%4" fails, "%41b" gives "Ab".
        const auto digits = text.substr(index + 1, 2);
        if (digits.size() != 2 || !std::ranges::all_of(digits, ascii::isHexDigit))
            return std::nullopt;
        unsigned char byte = 0;
        std::from_chars(digits.data(), digits.data() + 2, byte, 16);
        decoded += static_cast<char>(byte);
        // Skips the two digits; the loop's own step passes the "%".
        index += 2;
    }
    return decoded;
}

} // namespace orvane
