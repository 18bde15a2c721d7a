#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

namespace orvane {

// Tells from the audio alone how long a capture has been quiet. It judges windows of a tenth of a second against the
// room's noise floor, which it learns from about the last minute, and takes several loud windows within ten seconds
// for sound, so that a cough or a door does not keep a forgotten recording alive.
class QuietCaptureMonitor {
public:
    static constexpr int defaultMinutes = 10;
    static constexpr std::array<int, 4> choices{5, 10, 15, 30};

    // For how many seconds the user is warned before a quiet stop after `limit` seconds.
    static double lead(double limit) { return std::min(limit / 2, 300.0); }

    // `samples` are all channels of a block that lasts `duration` seconds.
    void accept(std::span<const float> samples, double duration);
    // 0 until the first sound or reset: a capture that has not begun is not over.
    double quietSeconds() const;
    void reset();

private:
    void closeWindow();
    void closeBlock();
    void judge(float level, float floor);

    double elapsed_ = 0;
    std::optional<double> lastSound_;
    double energy_ = 0;
    std::size_t samples_ = 0;
    double windowTime_ = 0;
    std::vector<float> block_;
    int loud_ = 0;
    std::vector<float> floors_;
};

} // namespace orvane
