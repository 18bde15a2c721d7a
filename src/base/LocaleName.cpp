#include "base/LocaleName.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace orvane {

std::optional<std::string> localeName(std::string_view identifier) {
    const auto locale = icu::Locale::createCanonical(std::string(identifier).c_str());
    const icu::Locale chinese("zh_CN");
    icu::UnicodeString name;
    // ICU answers with the code itself for a language that it does not know.
    if (locale.isBogus() || locale.getDisplayLanguage(chinese, name) == icu::UnicodeString(locale.getLanguage()))
        return std::nullopt;
    std::string result;
    return locale.getDisplayName(chinese, name).toUTF8String(result);
}

} // namespace orvane
