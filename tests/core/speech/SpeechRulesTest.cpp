#include "core/speech/MeetingSegmentation.h"
#include "core/speech/TimedPhrase.h"

#include <gmock/gmock.h>

namespace orvane {
namespace {

using namespace MeetingSegmentation;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(TimedPhrase, CutsAtSentenceEndsPausesAndSwitches) {
    const struct {
        std::string text;
        std::vector<std::string> tokens;
        std::vector<double> times, switches;
        std::vector<TimedPhrase> phrases;
    } cases[] = {
        {"你好。我们开始",
         {"你", "好", "。", "我们", "开始"},
         {0, 0.2, 0.4, 0.5, 0.8},
         {},
         {{"你好。", 0, 0.2}, {"我们开始", 0.5, 0.8}}},
        {"a b c d", {"▁a", "▁b", "▁c", "▁d"}, {0, 0.2, 0.9, 1}, {}, {{"a b", 0, 0.2}, {"c d", 0.9, 1}}},
        {"a b c d", {"▁a", "▁b", "▁c", "▁d"}, {0, 0.2, 0.8, 1}, {}, {{"a b c d", 0, 1}}},
        {"a b c d", {"▁a", "▁b", "▁c", "▁d"}, {0, 0.2, 0.8, 1}, {0.5}, {{"a b", 0, 0.2}, {"c d", 0.8, 1}}},
        {"ab，cd", {"a", "b", "，", "c", "d"}, {0, 0.5, 0.6, 0.7, 1}, {0.2}, {{"ab，", 0, 0.5}, {"cd", 0.7, 1}}},
        {"ab", {"a", "x"}, {0, 1}, {}, {}},
        {"abc", {"a", "b"}, {0, 1}, {}, {}},
        {"abc", {"a", "b", "c"}, {0, 2, 1}, {}, {}},
    };
    for (const auto& [text, tokens, times, switches, phrases] : cases)
        EXPECT_EQ(TimedPhrase::split(text, tokens, times, switches).value_or(std::vector<TimedPhrase>()), phrases)
            << text;
}

TEST(MeetingSegmentation, FindsChangesAndInterruptionsOfSpeakers) {
    const Uuid a = Uuid::random(), b = Uuid::random();
    const std::vector<SpeakerTurn> handover{{{}, b, {}, 20'000, 40'000}, {{}, a, {}, 0, 16'000}};
    EXPECT_THAT(changes(handover, 1000, 50'000), ElementsAre(17'000));
    const std::vector<SpeakerTurn> nested{
        {{}, a, {}, 0, 100'000}, {{}, b, {}, 30'000, 45'000}, {{}, a, {}, 46'000, 60'000}};
    EXPECT_THAT(changes(nested, 0, 100'000), IsEmpty());
    EXPECT_THAT(interruptions(nested, 0, 100'000), ElementsAre(30'000, 45'319));
    EXPECT_THAT(interruptions(nested, 0, 40'000), IsEmpty());
}

TEST(MeetingSegmentation, CutsWindowsAtSwitchesAndQuietPoints) {
    std::vector<float> samples(96'000);
    EXPECT_THAT(windows(samples, {}), IsEmpty());
    std::fill(samples.begin() + 6400, samples.begin() + 89'600, 0.5f);
    EXPECT_THAT(windows(samples, std::array<std::int64_t, 2>{8000, 32'000}),
                ElementsAre(Window{3520, 32'000}, Window{32'000, 92'480}));

    samples.assign(417'600, 0.5f);
    std::fill_n(samples.begin() + 320'000, 1600, 0.0f);
    EXPECT_THAT(contextWindows(samples), ElementsAre(Window{0, 320'800}, Window{320'800, 417'600}));
    for (const Window window : windows(samples, {}))
        EXPECT_LE(window.end - window.begin, 120'000);
}

TEST(MeetingSegmentation, KnowsALoop) {
    EXPECT_TRUE(isLoop("好的" + std::string(36, 'a')));
    EXPECT_FALSE(isLoop("好的" + std::string(35, 'a')));
}

} // namespace
} // namespace orvane
