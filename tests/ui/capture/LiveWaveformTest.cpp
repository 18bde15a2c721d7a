/*
 * Checks how recorded peaks become the heights of the live waveform, and how many are kept.
 */
#include "ui/capture/LiveWaveform.h"

#include "support/base/Testing.h"

#include <cmath>

namespace orvane::test {
namespace {

TEST(LiveWaveformHistory, APeakFadesOnADecibelScaleAndOnlyTheNewestAreKept) {
    LiveWaveformHistory history;
    for (const float peak : {NAN, 0.001f, 0.5f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.01f})
        history.append(peak);
    // 0.01 is -40 dB, which fits 20 steps up a 51 dB scale from -60. After the full 1, quieter
    // peaks fall to 0.4 of the last height; 0.01024 would follow 0.0256 but becomes 0.
    const std::vector<float> expected{0, 0, 1, 0.4f, 0.16f, 0.064f, 0.0256f, 0, 20.0f / 51};
    EXPECT_THAT(history.samples(), testing::Pointwise(testing::FloatNear(1e-5f), expected));
    for (int count = 0; count < 600; ++count)
        history.append(1);
    EXPECT_EQ(history.samples(), std::deque<float>(512, 1));
}

} // namespace
} // namespace orvane::test
