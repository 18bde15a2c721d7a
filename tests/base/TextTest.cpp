/*
 * Checks text cutting, repair, ordering and searching, together with identifiers, digests, Base64
 * and dates, mostly through tables of input and expected output. The text cases mix ASCII,
 * ideographs, combining marks, joined emoji and broken UTF-8, because a character here is a
 * grapheme cluster and not a byte or a code point. Search results are compared as the stretches of
 * the source they cover.
 */
#include "base/Text.h"

#include "base/Bytes.h"
#include "base/Date.h"
#include "base/FoldedText.h"
#include "base/Sha256.h"
#include "base/Uuid.h"
#include "support/base/Testing.h"

namespace orvane::test {
namespace {

using testing::ElementsAre;

TEST(Text, CountsAndCutsByGraphemeClusters) {
    // Four clusters in 26 bytes: e with its accent (3), the ideograph (3), the joined family (18)
    // and CR LF, which counts as one (2).
    const std::string sample = "e\u0301会👨‍👩‍👧\r\n";
    EXPECT_EQ(text::characterCount(sample), 4u);
    EXPECT_EQ(text::prefix(sample, 2), "e\u0301会");
    EXPECT_EQ(text::prefix(sample, 0), "");
    EXPECT_EQ(text::suffix(sample, 2), "👨‍👩‍👧\r\n");
    // The first two clusters take 6 bytes and the family would make it 24, so a limit of 12 cuts
    // in front of the family and not inside it.
    EXPECT_EQ(text::prefixWithinBytes(sample, 12), "e\u0301会");
    EXPECT_EQ(text::characterCount({}), 0u);
    EXPECT_EQ(text::characterCount("预算 OK，已批准…"), 10u);
    EXPECT_EQ(text::characterCount("会\u302A议"), 2u);
    // Beside scalars that are a character each, others still join what they belong to.
    const std::pair<std::string, std::vector<std::string>> splits[] = {
        {"预算\n评审\t", {"预", "算", "\n", "评", "审", "\t"}},
        {"ab\u0301c，", {"a", "b\u0301", "c", "，"}},
        {"会\r\n\n议", {"会", "\r\n", "\n", "议"}},
        {"\n\u0301", {"\n", "\u0301"}},
        {"预\u200D算", {"预\u200D", "算"}},
        {"a\xFF会", {"a", "\xFF", "会"}},
    };
    for (const auto& [mixed, expected] : splits)
        EXPECT_THAT(text::characters(mixed), testing::ElementsAreArray(expected)) << mixed;
}

TEST(Text, RepairsTrimsAndSplits) {
    // The lone byte and the cut-off sequence of two bytes become one replacement character each.
    EXPECT_EQ(text::repairUtf8("a\xFF会\xE4\xBC"), "a\uFFFD会\uFFFD");
    // The explicit length of 5 keeps the NUL in the string.
    EXPECT_EQ(text::repairUtf8(std::string("@Z[\0\x7F", 5)), std::string("@Z[\0\x7F", 5));
    // ASCII alone, and beside letters of other scripts.
    EXPECT_EQ(text::lowercased("0B5C8F7E-@AZ[`az{"), "0b5c8f7e-@az[`az{");
    EXPECT_EQ(text::lowercased("ÀΣB İ"), "àσb i\u0307");
    EXPECT_EQ(text::trim("\u3000\n 周 会\t"), "周 会");
    EXPECT_EQ(text::trim(" \n"), "");
    // split keeps the empty pieces between and after separators, while splitWords drops them.
    EXPECT_THAT(text::split("a//b/", "/"), ElementsAre("a", "", "b", ""));
    EXPECT_THAT(text::splitWords(" 预算\u3000评审 x"), ElementsAre("预算", "评审", "x"));
}

TEST(Text, ShowsWhatCouldBreakTurnOrHideALineAsEscapes) {
    const std::pair<std::string, std::string> cases[]{
        {"Claude Code", "Claude Code"},
        {"a\nb\r\tc", "a\\u{000A}b\\u{000D}\\u{0009}c"},
        {std::string("nul\0", 4), "nul\\u{0000}"},
        {"x\u2028y\u0085", "x\\u{2028}y\\u{0085}"},
        {"\u202Etxt.exe\u202C", "\\u{202E}txt.exe\\u{202C}"},
        {"\u2066\u200F\u061C", "\\u{2066}\\u{200F}\\u{061C}"},
        // Invisible format characters of their own, which would show as nothing.
        {"\u200B", "\\u{200B}"},
        {"\uFEFFClaude\u00AD\u2060", "\\u{FEFF}Claude\\u{00AD}\\u{2060}"},
        {"\u200D\u200D", "\\u{200D}\\u{200D}"},
        // Joiners and marks of ordinary text stay as they are.
        {"会议👨‍👩‍👧🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F e\u0301 "
         "می\u200Cخواهم",
         "会议👨‍👩‍👧🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F e\u0301 "
         "می\u200Cخواهم"},
    };
    for (const auto& [given, shown] : cases)
        EXPECT_EQ(text::withVisibleControls(given), shown) << given;
}

TEST(Text, OrdersDigitsAsNumbersAndIdeographsByPinyin) {
    // Plain byte order would reverse these pairs: 1 comes before 2, 周 has the lower code point,
    // and B comes before a.
    for (const auto& [first, second] : {std::pair{"录音 2", "录音 10"}, {"阿", "周"}, {"apple", "Banana"}}) {
        EXPECT_LT(text::compareNatural(first, second), 0) << first;
        // The sort key has to agree with compareNatural, so that sorting by either gives the same
        // order.
        EXPECT_LT(text::naturalSortKey(first), text::naturalSortKey(second)) << first;
    }
}

TEST(FoldedText, IgnoresCaseAndDiacriticsButNotWidth) {
    // hits holds the source text, not the folded text. A hit grows to whole characters, so SSE预
    // finds ße预 although ß folds into two letters. Hits do not overlap (aaa holds aa once), none
    // starts inside CR LF or a joined emoji, and an empty query finds nothing.
    const struct {
        std::string text, query;
        std::vector<std::string> hits;
    } cases[] = {
        {"Café 与 CAFE\u0301", "cafe", {"Café", "CAFE\u0301"}},
        {"Straße 预算", "STRASSE", {"Straße"}},
        {"预算评审，预算", "预算", {"预算", "预算"}},
        {"aaa", "aa", {"aa"}},
        // Hits on either side of a character that folds into other bytes, and across it.
        {"预算Café预算", "预算", {"预算", "预算"}},
        {"Straße预算", "SSE预", {"ße预"}},
        {"会议e\u0301会议", "E会", {"e\u0301会"}},
        {"会议\r\n会议", "\n会", {}},
        {"ＡＢＣ", "abc", {}},
        {"全角ＡＢＣ", "ａｂｃ", {"ＡＢＣ"}},
        // A mark or a joiner after a character that most text is made of still belongs to it.
        {"预\u0301算评审", "预算", {"预\u0301算"}},
        {"预算\u200D评审", "算评", {}},
        {"第1项\n第2项", "项\n第", {"项\n第"}},
        {"\u3400\u3401预算", "\u3401预", {"\u3401预"}},
        // Bytes that are no text, also one that spells a letter the long way, fold into no letter.
        {"\xE0\x81\x81预算", "a", {}},
        {"\xE9预算", "预算", {"预算"}},
        {"👨‍👩‍👧", "👩", {}},
        {"abc", "", {}},
    };
    for (const auto& [source, query, hits] : cases) {
        std::vector<std::string> found;
        // The ranges are byte offsets into the unfolded source, which is why substr can use them
        // directly.
        for (const auto range : FoldedText(source).matches(FoldedText(query)))
            found.push_back(source.substr(range.begin, range.size()));
        EXPECT_EQ(found, hits) << source;
    }
}

TEST(Uuid, ReadsEitherCaseAndNothingElse) {
    EXPECT_EQ(Uuid::parse("0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9")->string(), "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9");
    // The last three have the right length of 36, so they are refused for a letter beyond f, for
    // dots and a slash, and for a wrong separator.
    for (const auto* bad : {"", "0a1b2c3d4e5f40718293a4b5c6d7e8f9", "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8fg",
                            "../b2c3d-4e5f-4071-8293-a4b5c6d7e8f9", "0a1b2c3d/4e5f-4071-8293-a4b5c6d7e8f9"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    EXPECT_NE(Uuid::random(), Uuid::random());
}

TEST(Digests, MatchPublishedVectors) {
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The identifier is the first 16 of the 32 digest bytes as they are, with no version digit put
    // in: the third group stays CFEA.
    EXPECT_EQ(Uuid::derivedFrom("abc").string(), "BA7816BF-8F01-CFEA-4141-40DE5DAE2223");
    // Empty text decodes to an empty value, which is not the same as the failure expected below.
    for (const auto& [bytes, encoded] : {std::pair{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foobar", "Zm9vYmFy"}}) {
        EXPECT_EQ(encodeBase64(bytes), encoded);
        EXPECT_EQ(decodeBase64(encoded), bytes);
    }
    // Refused for missing padding, too much padding, data after padding and a line break.
    for (const auto* bad : {"Zg", "Z===", "Zg=a", "Zm9\n"})
        EXPECT_FALSE(decodeBase64(bad)) << bad;
}

TEST(Date, FormatsInTheLocalZone) {
    const Date lateEvening{1'767'283'199}; // The tests run in Shanghai.
    EXPECT_EQ(formatDate(lateEvening, "M月d日 EEEE HH:mm"), "1月1日 星期四 23:59");
    EXPECT_EQ(formatIso8601(lateEvening), "2026-01-01T15:59:59Z");
    // At UTC+8 the time is 23:59:59, so one second more is midnight and the next day.
    EXPECT_EQ(localDayNumber(lateEvening + 1), localDayNumber(lateEvening) + 1);
}

} // namespace
} // namespace orvane::test
