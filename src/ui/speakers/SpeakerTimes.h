#pragma once

#include <cstdint>
#include <string>

// How the speaker views write positions and lengths given in 16 kHz frames.
namespace orvane::SpeakerTimes {

double seconds(std::int64_t frames);
// The clock time with hundredths, cut rather than rounded: 00:00.09, 01:17.16, 1:00:00.00.
std::string frameTime(std::int64_t frame);
// 00:00.00 – 01:05.50
std::string frameRange(std::int64_t start, std::int64_t end);

} // namespace orvane::SpeakerTimes
