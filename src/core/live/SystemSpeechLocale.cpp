/*
 * Chooses and names the locale for speech recognition. Identifiers are brought to one form with
 * underscores, so that the supported ones, the Chinese variants and the table of names can be
 * compared as plain text.
 */
#include "core/live/SystemSpeechLocale.h"

#include "base/Ascii.h"
#include "base/LocaleName.h"
#include "base/Text.h"
#include "core/providers/ProviderDestination.h"

#include <set>

namespace orvane::SystemSpeechLocale {

namespace {

constexpr std::size_t maximumBytes = 32;

bool isWellFormed(std::string_view identifier) {
    return !identifier.empty() && identifier.size() <= maximumBytes && ascii::isLetter(identifier.front()) &&
           ascii::isAlphanumericOr(identifier, "-_");
}

std::optional<std::string> chineseVariant(std::string_view locale) {
    const auto pieces = text::splitWords(locale, [](char32_t scalar) { return scalar == '-' || scalar == '_'; });
    if (pieces.empty() || !isOneOf(pieces.front(), "zh", "yue"))
        return std::nullopt;
    // Cantonese maps to this one variant, whatever region or script follows.
    if (pieces.front() == "yue")
        return "yue_CN";

    // Searching from the end finds the region behind a script: "zh-Hant-HK" gives "zh_HK".
    const auto region = std::find_if(pieces.rbegin(), pieces.rend(), [](std::string_view piece) {
        return text::characterCount(piece) == 2 && piece == text::uppercased(piece);
    });
    if (region != pieces.rend())
        return "zh_" + std::string(*region);
    // Without a region the script decides: "zh-Hant" gives "zh_TW", while "zh-Hans" and plain "zh"
    // give "zh_CN".
    const auto script = std::ranges::find(pieces, 4u, text::characterCount);
    return script != pieces.end() && *script == "Hant" ? "zh_TW" : "zh_CN";
}

} // namespace

std::string canonical(std::string_view identifier) {
    require(isWellFormed(identifier), ProviderConfigurationError::invalidBinding);
    return text::replaceAll(identifier, "-", "_");
}

std::optional<std::string> preferred(std::span<const std::string> supported, std::string_view current) {
    std::set<std::string, std::less<>> usable;
    for (const auto& identifier : supported)
        if (isWellFormed(identifier))
            usable.insert(canonical(identifier));
    if (usable.empty())
        return std::nullopt;
    if (const auto variant = chineseVariant(current); variant && usable.contains(*variant))
        return variant;
    // Reached for other languages too, since only Chinese ones have a variant. The set is sorted,
    // so the last resort does not depend on the order of the supported list.
    return usable.contains(fallback) ? std::string(fallback) : *usable.begin();
}

// The table matches the underscore form only. Other identifiers get the name that localeName()
// finds, or else are shown as they are.
std::string displayName(std::string_view identifier) {
    static constexpr std::pair<std::string_view, std::string_view> names[] = {{"zh_CN", "普通话（中国大陆）"},
                                                                              {"zh_TW", "国语（中国台湾）"},
                                                                              {"zh_HK", "中文（中国香港）"},
                                                                              {"yue_CN", "粤语（中国大陆）"}};
    for (const auto& [known, name] : names)
        if (known == identifier)
            return std::string(name);
    return localeName(identifier).value_or(std::string(identifier));
}

} // namespace orvane::SystemSpeechLocale
