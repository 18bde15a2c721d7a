/*
 * Turns values into JSON text and back and checks the exact text, the bits or the error that
 * results. Records and numbers go through encodeJson and decodeJson, while writeJson and parseJson
 * are also called directly for the text form and for input that is refused. The cases share no
 * state.
 */
#include "base/Json.h"

#include "support/base/Testing.h"

#include <bit>

namespace orvane::test {
namespace {

ORVANE_ENUM(Colour, red, green);

struct Sample {
    Uuid id;
    Colour colour = Colour::red;
    std::optional<double> seconds;
    std::vector<std::int32_t> counts;
    ORVANE_JSON_FIELDS(id, colour, seconds, counts)

    bool operator==(const Sample&) const = default;
};

TEST(Json, ARecordRoundTripsAndLeavesAbsentMembersOut) {
    // seconds is left empty, so its key is missing from the text below. The other keys come out
    // sorted by name, not in the order of the field list.
    const Sample sample{Uuid::derivedFrom("abc"), Colour::green, std::nullopt, {1, -2}};
    const auto stored = encodeJson(sample);
    EXPECT_EQ(stored, R"({"colour":"green","counts":[1,-2],"id":"BA7816BF-8F01-CFEA-4141-40DE5DAE2223"})");
    EXPECT_EQ(decodeJson<Sample>(stored), sample);
    EXPECT_ERROR(JsonError::missingKey, decodeJson<Sample>("{}"));
}

TEST(Json, WritesTheCanonicalForm) {
    const Json value{{"b", 3.0}, {"a", "会/\"\n\x01\xFF"}, {"c", {0.1, 1e21, nullptr}}};
    EXPECT_EQ(writeJson(value), "{\"a\":\"会/\\\"\\n\\u0001\uFFFD\",\"b\":3,\"c\":[0.1,1e+21,null]}");
    EXPECT_EQ(writeJson("a/b", Slashes::escaped), R"("a\/b")");
    EXPECT_ERROR(JsonError::notFinite, encodeJson(std::nan("")));
}

TEST(Json, KeepsDoublesBitForBit) {
    // The bits are compared because == would let 0.0 pass for -0.0.
    for (const double value : {0.1 + 0.2, -0.0, 5e-324, 1.7976931348623157e308, 9007199254740992.0, 1767283199.123456})
        EXPECT_EQ(std::bit_cast<std::uint64_t>(decodeJson<double>(encodeJson(value))),
                  std::bit_cast<std::uint64_t>(value));
}

TEST(Json, NeverNarrowsOrConverts) {
    // A zero fraction still makes an integer, while 3.5 below is a wrong type and not rounded.
    EXPECT_EQ(decodeJson<int>("3.0"), 3);
    EXPECT_EQ(decodeJson<std::uint64_t>("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(decodeJson<std::int64_t>("-9223372036854775808"), INT64_MIN);
    EXPECT_ERROR(JsonError::wrongType, decodeJson<int>("3.5"));
    EXPECT_ERROR(JsonError::wrongType, decodeJson<int>("true"));
    EXPECT_ERROR(JsonError::outOfRange, decodeJson<int>("2147483648"));
    EXPECT_ERROR(JsonError::outOfRange, decodeJson<unsigned>("-1"));
    EXPECT_ERROR(JsonError::outOfRange, decodeJson<std::int64_t>("-9223372036854775809"));
    EXPECT_ERROR(JsonError::outOfRange, decodeJson<Colour>("\"blue\""));
}

TEST(Json, RefusesMalformedAndDeepInput) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL inside the third string; a plain literal would end there and read
    // as a valid {}. 1e999 follows the grammar but is too large for a double.
    for (const auto& bad : {""s, "{} x"s, "{}\0x"s, "\"\xFF\""s, "[1,]"s, "1e999"s})
        EXPECT_ERROR(JsonError::malformed, parseJson(bad)) << bad;
    EXPECT_ERROR(JsonError::tooDeep, parseJson(std::string(100'000, '[')));
    // Brackets inside a string add no depth, even after an escaped quote.
    EXPECT_TRUE(parseJson("\"\\\"" + std::string(500, '[') + "\"").is_string());
}

} // namespace
} // namespace orvane::test
