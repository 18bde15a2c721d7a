/*
 * Checks which supported locale is chosen for the user's own, and how locales are named.
 */
#include "core/live/SystemSpeechLocale.h"

#include "support/base/Testing.h"

namespace orvane::test {
namespace {

TEST(SystemSpeechLocale, PrefersTheUsersChineseThenMandarinThenTheFirst) {
    // Both separators are accepted, and the answer uses an underscore.
    const std::vector<std::string> supported{"en-US", "zh_CN", "zh-TW", "yue_CN"};
    // The script decides where the region is missing, so "zh-Hant" gives Taiwan. Hong Kong's
    // Chinese is not on the list and falls back to zh_CN.
    for (const auto& [current, expected] : {std::pair{"zh-Hant-TW", "zh_TW"},
                                            {"zh-Hant", "zh_TW"},
                                            {"zh-Hant-CN", "zh_CN"},
                                            {"zh_HK", "zh_CN"},
                                            {"yue-Hant-HK", "yue_CN"},
                                            {"en_US", "zh_CN"},
                                            {"", "zh_CN"}})
        EXPECT_EQ(SystemSpeechLocale::preferred(supported, current), expected) << current;
    EXPECT_EQ(SystemSpeechLocale::preferred(std::vector<std::string>{"fr_FR", "en-US"}, "zh"), "en_US");
    // Malformed names are passed over, which here leaves nothing to choose.
    EXPECT_EQ(SystemSpeechLocale::preferred(std::vector<std::string>{"1zh", "zh CN", ""}, "zh"), std::nullopt);
}

TEST(SystemSpeechLocale, IsNamedInChinese) {
    EXPECT_EQ(SystemSpeechLocale::displayName("zh_TW"), "国语（中国台湾）");
    EXPECT_EQ(SystemSpeechLocale::displayName("en-US"), "英语（美国）");
    // An unknown locale is shown by its code.
    EXPECT_EQ(SystemSpeechLocale::displayName("qqq_QQ"), "qqq_QQ");
}

} // namespace
} // namespace orvane::test
