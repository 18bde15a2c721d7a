#include "core/live/RealtimeSendPacer.h"

#include "support/base/Testing.h"

namespace orvane {
namespace {

using testing::ElementsAre;

// When packets of 100 ms leave, in milliseconds, if each is ready as soon as the one before has left.
std::vector<std::int64_t> departures(RealtimeSendPacer pacer, std::int64_t backlog, int count) {
    std::vector<std::int64_t> times;
    for (Instant now = 0s; count-- > 0; times.push_back(now / 1ms)) {
        now = pacer.earliestStart(now);
        pacer.recordStart(now, 1600, backlog);
    }
    return times;
}

TEST(RealtimeSendPacerTest, CatchesUpWithABacklogAndThenKeepsToRealTime) {
    EXPECT_THAT(departures(RealtimeSendPacer(), 1600, 8), ElementsAre(0, 80, 160, 240, 320, 400, 500, 600));
    EXPECT_EQ(departures(RealtimeSendPacer(), 48'000, 101).back(), 8000);
    EXPECT_THAT(departures(RealtimeSendPacer(0.5), 48'000, 3), ElementsAre(0, 100, 200));
}

TEST(RealtimeSendPacerTest, UnpacedAudioCountsOnceTheScheduleHasBegun) {
    RealtimeSendPacer pacer;
    pacer.recordUnpaced(160'000);
    EXPECT_EQ(pacer.earliestStart(10s), 10s);
    pacer.recordStart(10s, 1600, 1600);
    pacer.recordUnpaced(160);
    EXPECT_EQ(pacer.earliestStart(10s), 10'010ms);
}

} // namespace
} // namespace orvane
