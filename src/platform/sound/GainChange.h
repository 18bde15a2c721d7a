#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace orvane {

// What an output's monitor hears of what is played there, in each of two channels: none while the output is muted.
using MonitorGain = std::optional<std::array<float, 2>>;

// A change of an output's volume or mute, which the monitor heard at some frame from `from` until `until`: the server
// told of it as of frame `told`, a moment later or earlier than the monitor heard it.
struct GainChange {
    std::int64_t from = 0;
    std::int64_t until = 0;
    std::int64_t told = 0;
    MonitorGain before;
    MonitorGain after;
};

// The frames that show a change reach this far before and after those that it may lie within.
inline constexpr std::chrono::milliseconds gainChangeMargin{10};

// The frame from which the monitor heard `change`, of the stereo frames `heard`, the first of which is frame `first`.
// The server applies a volume to what it plays on the output, so that the level that the monitor hears steps by the
// change there, between two steady stretches. Where the monitor heard nothing it shows no step: the change was made
// in the silence nearest the news, a mute where that silence began and the end of one where it ended. Where the level
// moves too much to tell, or the monitor heard too little of the time, it is the news's.
std::int64_t placeGainChange(std::span<const float> heard, std::int64_t first, int sampleRate,
                             const GainChange& change);

} // namespace orvane
