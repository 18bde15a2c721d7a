/*
 * Gathers blocks of samples into short windows, reduces each window to its RMS level and judges
 * that level against the lowest of the recent noise floors. A hundred windows make a block, which
 * yields the next floor and restarts the count of loud windows.
 */
#include "core/capture/QuietCaptureMonitor.h"

#include <cmath>
#include <numeric>

namespace orvane {

namespace {

// Just under 0.1, since durations that should add up to a tenth can fall short of it by rounding.
constexpr double windowSeconds = 0.099999;
constexpr std::size_t windowsPerBlock = 100;
constexpr std::size_t floorRank = 10;
constexpr std::size_t floorsKept = 6;
constexpr float alwaysLoud = 0.03f;
constexpr float neverLoud = 0.0015f;
constexpr float floorFactor = 2.5f;
constexpr int loudWindowsForSound = 5;

} // namespace

void QuietCaptureMonitor::accept(std::span<const float> samples, double duration) {
    if (samples.empty() || !std::isfinite(duration) || duration <= 0)
        return;
    energy_ += std::inner_product(samples.begin(), samples.end(), samples.begin(), 0.0f);
    samples_ += samples.size();
    windowTime_ += duration;
    elapsed_ += duration;
    if (windowTime_ >= windowSeconds)
        closeWindow();
}

double QuietCaptureMonitor::quietSeconds() const {
    return lastSound_ ? std::max(elapsed_ - *lastSound_, 0.0) : 0;
}

void QuietCaptureMonitor::reset() {
    lastSound_ = elapsed_;
    loud_ = 0;
}

void QuietCaptureMonitor::closeWindow() {
    const auto level = static_cast<float>(std::sqrt(energy_ / static_cast<double>(samples_)));
    energy_ = windowTime_ = 0;
    samples_ = 0;
    // Such a level counts as sound and stays out of the block, where a NaN would upset the sorting
    // and the floor.
    if (!std::isfinite(level)) {
        lastSound_ = elapsed_;
        return;
    }
    block_.push_back(level);
    if (!floors_.empty())
        judge(level, std::ranges::min(floors_));
    if (block_.size() == windowsPerBlock)
        closeBlock();
}

void QuietCaptureMonitor::closeBlock() {
    std::ranges::sort(block_);
    // The eleventh lowest level, so that up to ten unusually silent windows do not set the floor.
    const float floor = block_[floorRank];
    // The first block had no floor to be judged by.
    if (floors_.empty()) {
        for (const float level : block_)
            judge(level, floor);
    }
    floors_.push_back(floor);
    if (floors_.size() > floorsKept)
        floors_.erase(floors_.begin());
    block_.clear();
    loud_ = 0;
}

void QuietCaptureMonitor::judge(float level, float floor) {
    // A floor of 0.004 puts the threshold at 0.01; one of 0.0002 would give 0.0005, which is
    // raised to 0.0015.
    const bool isLoud = level >= alwaysLoud || level > std::max(floorFactor * floor, neverLoud);
    if (isLoud && ++loud_ >= loudWindowsForSound)
        lastSound_ = elapsed_;
}

} // namespace orvane
