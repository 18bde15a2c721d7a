/*
 * Builds the setup text that registers a program with an agent client, and reads the links that
 * lead back to a recording. Each format has its own quoting: the TOML and JSON texts use one
 * helper, the shell command another. Link parsing drops the fragment, checks the prefix, then
 * looks up and decodes the query values. Nothing is kept between calls.
 */
#include "core/sharing/AgentTexts.h"

#include "base/Numbers.h"
#include "base/Text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace orvane {
namespace {

// TOML and JSON agree on these escapes.
std::string quotedString(std::string_view path) {
    std::string result;
    for (const char byte : path) {
        if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F)
            result += fmt::format("\\u{:04x}", int(byte));
        else
            result.append(isOneOf(byte, '\\', '"') ? "\\" : "").push_back(byte);
    }
    return '"' + result + '"';
}

std::string quotedWord(std::string_view path) {
    std::string result;
    for (const char byte : path)
        result.append(isOneOf(byte, '\\', '"', '$', '`') ? "\\" : "").push_back(byte);
    return '"' + result + '"';
}

std::string percentDecoded(std::string_view value) {
    std::string result;
    while (!value.empty()) {
        unsigned char byte = 0;
        // Both hex digits must be consumed: %2F becomes /, while %4 or %zz stays as written. A +
        // is not turned into a space.
        const bool escaped = value.size() >= 3 && value[0] == '%' &&
                             std::from_chars(value.data() + 1, value.data() + 3, byte, 16).ptr == value.data() + 3;
        result += escaped ? char(byte) : value[0];
        value.remove_prefix(escaped ? 3 : 1);
    }
    return result;
}

// Of the first item with that name; empty without one.
std::string queryValue(std::string_view query, std::string_view name) {
    // The min() matters for an item without a value: for a bare "id" it takes substr(2), which is
    // empty, where substr(3) would throw.
    for (const auto item : text::split(query, "&"))
        if (item.substr(0, item.find('=')) == name)
            return percentDecoded(item.substr(std::min(item.size(), name.size() + 1)));
    return {};
}

} // namespace

std::string agentConfiguration(AgentClient client, std::string_view program) {
    if (client == AgentClient::codex)
        return "# ~/.codex/config.toml\n[mcp_servers.orvane]\ncommand = " + quotedString(program);
    if (client == AgentClient::claudeCode)
        return "claude mcp add --scope user orvane -- " + quotedWord(program);
    return "// ~/.config/opencode/opencode.json\n{\n  \"mcp\": {\n"
           "    \"orvane\": { \"type\": \"local\", \"command\": [" +
           quotedString(program) + "], \"enabled\": true }\n  }\n}";
}

std::optional<AgentLink> AgentLink::parse(std::string_view url) {
    // The fragment goes first, so that a ? inside it is not taken for the start of the query.
    url = url.substr(0, url.find('#'));
    const auto mark = url.find('?');
    if (mark == url.npos || !(url.starts_with("orvane://open?") || url.starts_with("orvane://open/")))
        return std::nullopt;
    const auto query = url.substr(mark + 1);
    const auto id = Uuid::parse(queryValue(query, "id"));
    if (!id)
        return std::nullopt;
    const auto time = parseNumber<double>(queryValue(query, "t"));
    // With t=-1 the link is still returned, only without a time.
    return AgentLink{*id, time && std::isfinite(*time) && *time >= 0 ? time : std::nullopt};
}

} // namespace orvane
