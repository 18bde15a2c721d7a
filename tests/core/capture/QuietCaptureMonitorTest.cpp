/*
 * Feeds steady levels to the monitor and checks how many seconds of quiet it reports. Levels are
 * fed in windows of a tenth of a second, and the count goes back to 0 on sound. What passes for
 * sound depends on the room level heard before.
 */
#include "core/capture/QuietCaptureMonitor.h"

#include "support/base/Testing.h"

#include <cmath>

namespace orvane {
namespace {

// Sends two blocks of 0.05 s per window, so 30 windows are 3 s. The two samples have opposite
// signs and average to zero.
void feed(QuietCaptureMonitor& monitor, float level, int windows) {
    for (int half = 0; half < 2 * windows; ++half)
        monitor.accept(std::array{level, -level}, 0.05);
}

TEST(QuietCaptureMonitor, CountsOnlyAfterTheFirstSoundOrAReset) {
    QuietCaptureMonitor monitor;
    feed(monitor, 0, 300);
    EXPECT_EQ(monitor.quietSeconds(), 0);
    monitor.reset();
    feed(monitor, 0, 30);
    // A block without samples and one of infinite length add nothing, so the count stays at 3 s.
    monitor.accept({}, 5);
    monitor.accept(std::array{0.0f}, INFINITY);
    EXPECT_NEAR(monitor.quietSeconds(), 3, 1e-6);
    feed(monitor, NAN, 1);
    EXPECT_EQ(monitor.quietSeconds(), 0);
}

TEST(QuietCaptureMonitor, SoundIsFiveWindowsClearlyAboveTheRoom) {
    // The needed distance from the room is no fixed factor: 0.009 over 0.004 is not enough,
    // although 0.031 over 0.02 is. Four windows are too short even at 0.5.
    const struct {
        float room, level;
        int windows;
        bool isSound;
    } cases[] = {{0.0004f, 0.0014f, 5, false}, {0.0004f, 0.0016f, 5, true}, {0.0004f, 0.5f, 4, false},
                 {0.004f, 0.009f, 5, false},   {0.004f, 0.011f, 5, true},   {0.02f, 0.031f, 5, true}};
    for (const auto& each : cases) {
        QuietCaptureMonitor monitor;
        monitor.reset();
        feed(monitor, each.room, 100);
        feed(monitor, each.level, each.windows);
        EXPECT_EQ(monitor.quietSeconds() == 0, each.isSound) << each.room << ' ' << each.level;
    }
}

TEST(QuietCaptureMonitor, JudgesTheFirstBlockAfterwardsAndGetsUsedToANewHum) {
    QuietCaptureMonitor monitor;
    feed(monitor, 0.01f, 5);
    feed(monitor, 0.001f, 195);
    // 200 windows are 20 s. The sound at the start is judged with its whole first block of 10 s,
    // so quiet counts from the end of that block and not from 0.5 s.
    EXPECT_NEAR(monitor.quietSeconds(), 10, 1e-6);
    feed(monitor, 0.01f, 800);
    // The hum lasts 80 s and counts as sound at first. Quiet is 20 s at the end, so it stopped
    // being sound after 60 s.
    EXPECT_NEAR(monitor.quietSeconds(), 20, 1e-6);
}

} // namespace
} // namespace orvane
