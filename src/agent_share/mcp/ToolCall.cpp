#include "agent_share/mcp/ToolCall.h"

#include "base/Json.h"
#include "base/Numbers.h"
#include "base/Task.h"
#include "base/Text.h"

#include <ctime>
#include <regex>

namespace orvane {

namespace {

constexpr double lastMomentOfDay = 86399.999;

Json textContent(std::string_view text) {
    return Json::array({{{"type", "text"}, {"text", text}}});
}

std::optional<Date> parseDate(const std::string& text, bool endOfDay) {
    constexpr std::size_t longestDate = 64; // The matcher recurses once for each character.
    static const std::regex form(
        R"((\d{4})-(\d\d?)-(\d\d?)(T(\d\d):(\d\d):(\d\d(?:\.\d+)?)(?:Z|([+-])(\d\d):?(\d\d)))?)");
    std::smatch match;
    if (text.size() > longestDate || !std::regex_match(text, match, form))
        return std::nullopt;
    const auto part = [&](int index) { return parseNumber<int>(match.str(index)).value_or(0); };
    const auto day = std::chrono::year(part(1)) / part(2) / part(3);
    if (!day.ok())
        return std::nullopt;

    if (!match[4].matched) {
        std::tm local{.tm_mday = part(3), .tm_mon = part(2) - 1, .tm_year = part(1) - 1900, .tm_isdst = -1};
        return Date{static_cast<double>(std::mktime(&local))} + (endOfDay ? lastMomentOfDay : 0);
    }
    const double seconds = *parseNumber<double>(match.str(7));
    if (part(5) > 23 || part(6) > 59 || seconds >= 61)
        return std::nullopt;
    const auto offset = (match[8] == "-" ? -1 : 1) * (part(9) * 1h + part(10) * 1min);
    const auto minute = std::chrono::sys_days(day) + part(5) * 1h + part(6) * 1min - offset;
    return Date{std::chrono::duration<double>(minute.time_since_epoch()).count()} + seconds;
}

} // namespace

Json toolResult(const Json& payload) {
    return {{"content", textContent(writePrettyJson(payload))}, {"structuredContent", payload}, {"isError", false}};
}

Json toolError(std::string_view message) {
    return {{"content", textContent(message)}, {"isError", true}};
}

bool ToolCall::has(std::string_view name) const {
    return arguments_.contains(name);
}

bool ToolCall::hasOnly(std::initializer_list<std::string_view> names) const {
    return std::cmp_equal(std::ranges::count_if(names, [&](auto name) { return has(name); }), arguments_.size());
}

std::optional<std::string> ToolCall::text(std::string_view name) const {
    return fieldIfValid<std::string>(arguments_, name);
}

std::optional<bool> ToolCall::boolean(std::string_view name) const {
    return fieldIfValid<bool>(arguments_, name);
}

std::optional<double> ToolCall::number(std::string_view name) const {
    return fieldIfValid<double>(arguments_, name);
}

std::optional<std::int64_t> ToolCall::integer(std::string_view name) const {
    return number(name).transform(saturate<std::int64_t>);
}

std::optional<Date> ToolCall::date(std::string_view name, bool endOfDay) const {
    const auto isSpace = [](char32_t scalar) { return text::isWhitespace(scalar) && !text::isNewline(scalar); };
    const std::string given(text::trim(text(name).value_or(""), isSpace));
    if (given.empty())
        return std::nullopt;
    if (const auto parsed = parseDate(given, endOfDay))
        return parsed;
    throw AgentShareReadError::invalidArgument("无法识别的日期：" + given);
}

bool ToolCall::log(AgentShareAccessEntry entry) const {
    entry.time = Date::now();
    entry.client = client_;
    entry.tool = tool_;
    if (entry.query && !outcomeOf([&] { return reader_.logsQueries(); }).value_or(false))
        entry.query.reset();
    return AgentShareAccessLog::append(std::move(entry), reader_.directory());
}

} // namespace orvane
