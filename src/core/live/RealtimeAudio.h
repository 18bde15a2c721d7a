#pragma once

#include "base/Clock.h"

#include <cstdint>
#include <string_view>

// What every live engine hears: 16 kHz, one channel, signed 16-bit little-endian samples.
namespace orvane::RealtimeAudio {

// Names this format in the row of a live job.
inline constexpr std::string_view profile = "pcm16-live-16k-v1";

inline constexpr int sampleRate = 16'000;
inline constexpr std::int64_t packetFrames = 1600;
inline constexpr std::size_t bytesPerFrame = 2;
inline constexpr std::size_t packetBytes = packetFrames * bytesPerFrame;
// A packet for an engine on the device may leave with this many frames when no more are at hand.
inline constexpr std::int64_t earlyPacketFrames = 1280;

constexpr std::int64_t frameCount(std::string_view bytes) {
    return static_cast<std::int64_t>(bytes.size() / bytesPerFrame);
}

constexpr Duration duration(std::int64_t frames) {
    return Duration(1s) / sampleRate * frames;
}

constexpr double milliseconds(std::int64_t frames) {
    return static_cast<double>(frames) / (sampleRate / 1000.0);
}

} // namespace orvane::RealtimeAudio
