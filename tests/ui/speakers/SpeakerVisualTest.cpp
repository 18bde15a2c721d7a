/*
 * Checks the small calculations behind the speaker views: palette colours, initials, frame times
 * and the limits on moving a turn's edges. The cases are plain calls with fixed inputs and need no
 * window.
 */
#include "ui/speakers/SpeakerVisual.h"

#include "support/base/Testing.h"
#include "ui/speakers/SpeakerRange.h"
#include "ui/speakers/SpeakerTimes.h"

namespace orvane::test {
namespace {

using namespace SpeakerVisual;

// The other bytes stay random, so a colour that depended on them would fail the checks now and
// then.
Uuid startingWith(std::uint8_t byte) {
    Uuid id = Uuid::random();
    id.bytes[0] = byte;
    return id;
}

TEST(SpeakerVisualTest, NumbersAndIdsWrapAroundThePalette) {
    EXPECT_EQ(color(0), color(8));
    EXPECT_EQ(color(1), color(9));
    // Negative numbers go by their magnitude. The smallest int64 has no positive counterpart, but
    // its magnitude of 2^63 divides by 8, hence entry 0.
    EXPECT_EQ(color(-1), color(1));
    EXPECT_EQ(color(-3), paletteColors()[3]);
    EXPECT_EQ(color(std::numeric_limits<std::int64_t>::min()), paletteColors()[0]);
    EXPECT_NE(color(0), color(1));
    // 0x0A is 10 and 0x12 is 18; both leave 2 when divided by 8.
    EXPECT_EQ(color(startingWith(0x0A)), paletteColors()[2]);
    EXPECT_EQ(color(startingWith(0x12)), paletteColors()[2]);
    EXPECT_EQ(paletteColors()[3].rgba(), QColor::fromRgbF(0.98f, 0.52f, 0.18f).rgba());
}

TEST(SpeakerVisualTest, InitialsComeFromTheNumberOrTheFirstCharacter) {
    // A number is cut to two digits, a prefix with nothing after it falls back to the first
    // character, and a blank label gives 人. The last two cases hold several code points that must
    // stay together as one character.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"说话人 1", "1"},
        {"说话人12", "12"},
        {"说话人 123", "12"},
        {"说话人", "说"},
        {"说话人  ", "说"},
        {"speaker_3", "3"},
        {"speaker_abc", "abc"},
        {"speaker_", "s"},
        {"Speaker_3", "S"},
        {"张三", "张"},
        {" \n ", "人"},
        {"", "人"},
        {"👩‍👩‍👧 家", "👩‍👩‍👧"},
        {"e\u0301cole", "e\u0301"},
    };
    for (const auto& [label, expected] : cases)
        EXPECT_EQ(initial(label), expected) << label;
}

TEST(SpeakerTimesTest, HundredthsAreCutNotRounded) {
    // At 16,000 frames a second, 1599 frames are 0.0999 s, which rounding would turn into
    // 00:00.10.
    EXPECT_EQ(SpeakerTimes::frameTime(1599), "00:00.09");
    EXPECT_EQ(SpeakerTimes::frameTime(15'999), "00:00.99");
    EXPECT_EQ(SpeakerTimes::frameTime(1'234'567), "01:17.16");
    EXPECT_EQ(SpeakerTimes::frameTime(57'600'000), "1:00:00.00");
    EXPECT_EQ(SpeakerTimes::frameRange(0, 1'048'000), "00:00.00 – 01:05.50");
}

TEST(SpeakerRangeTest, EdgesStopShortOfEachOther) {
    const FrameRange second{0, 16'000};
    // The edges keep 1600 frames between them, so a start asked for at 15,900 stops at 16,000 -
    // 1600 = 14,400.
    EXPECT_EQ(SpeakerRange::withStart(second, second, 15'900), (FrameRange{14'400, 16'000}));
    EXPECT_EQ(SpeakerRange::withEnd(second, second, 100), (FrameRange{0, 1600}));
    EXPECT_EQ(SpeakerRange::withStart(second, second, 1234.5), (FrameRange{1235, 16'000}));
    EXPECT_EQ(SpeakerRange::withStart(second, second, 1234.4), (FrameRange{1234, 16'000}));

    const FrameRange short_{0, 1000};
    // With 1000 frames the range is already under that minimum, so neither edge moves.
    EXPECT_EQ(SpeakerRange::withStart(short_, short_, 600), short_);
    EXPECT_EQ(SpeakerRange::withEnd(short_, short_, 10), short_);
}

} // namespace
} // namespace orvane::test
