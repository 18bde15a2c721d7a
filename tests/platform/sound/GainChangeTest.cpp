#include "platform/sound/GainChange.h"

#include "support/base/Testing.h"

#include <cmath>
#include <numbers>
#include <random>

namespace orvane::test {
namespace {

constexpr int rate = 48'000;
// The level that a monitor hears at 87 % and at 51 % of an output's volume.
constexpr std::array<float, 2> louder{0.658f, 0.658f};
constexpr std::array<float, 2> quieter{0.133f, 0.133f};

// What the monitor heard, a stretch at a time: a tone of 500 Hz at `gain`, or silence where there is none. A voice's
// level moves from one moment to the next: `voiced` gives each 3 ms a level of its own.
struct Stretch {
    double seconds = 0;
    MonitorGain gain;
    bool voiced = false;
};

std::vector<float> heard(const std::vector<Stretch>& stretches) {
    std::vector<float> frames;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(0.2f, 1.0f);
    float voice = 1;
    for (const auto& stretch : stretches)
        for (std::int64_t frame = 0; frame < std::llround(stretch.seconds * rate); ++frame) {
            const auto at = std::ssize(frames) / 2;
            if (at % (3 * rate / 1000) == 0)
                voice = level(random);
            const auto sample = stretch.gain ? 0.5f * (*stretch.gain)[0] * (stretch.voiced ? voice : 1.0f) *
                                                   static_cast<float>(std::sin(2 * std::numbers::pi * 500 * at / rate))
                                             : 0.0f;
            frames.insert(frames.end(), {sample, sample});
        }
    return frames;
}

// The monitor's frames begin at frame 1000 of the track, and each change is told 10 ms after or before the monitor
// heard it, at frame 15400, halfway through, and may lie from 0.2 s before until 0.05 s after that.
TEST(GainChange, IsPlacedWhereTheMonitorHeardIt) {
    constexpr std::int64_t first = 1000;
    constexpr std::int64_t heardAt = first + 14'400;
    struct Case {
        const char* name;
        std::vector<Stretch> stretches;
        MonitorGain before;
        MonitorGain after;
        std::int64_t toldAfter;
        std::int64_t expected;
    };
    for (const auto& [name, stretches, before, after, toldAfter, expected] : std::vector<Case>{
             {"turned down as a tone plays, told late", {{0.3, louder}, {0.3, quieter}}, louder, quieter, 480, heardAt},
             {"turned up as a tone plays, told early", {{0.3, quieter}, {0.3, louder}}, quieter, louder, -480, heardAt},
             {"turned down before a tone began, told once it plays",
              {{0.3, {}}, {0.3, quieter}},
              louder,
              quieter,
              4800,
              heardAt},
             {"no longer muted, as a tone plays", {{0.3, {}}, {0.3, louder}}, std::nullopt, louder, -480, heardAt},
             {"muted as a tone plays", {{0.3, louder}, {0.3, {}}}, louder, std::nullopt, 480, heardAt},
             // A voice's level moves by itself as much as a change would step it, which is no change: the news is kept.
             {"told of while a voice speaks", {{0.6, louder, true}}, louder, quieter, 480, heardAt + 480},
         }) {
        SCOPED_TRACE(name);
        const auto told = heardAt + toldAfter;
        const auto frames = heard(stretches);
        const auto placed =
            placeGainChange(frames, first, rate, {told - rate / 5, told + rate / 20, told, before, after});
        EXPECT_NEAR(placed, expected, 5);
    }
}

} // namespace
} // namespace orvane::test
