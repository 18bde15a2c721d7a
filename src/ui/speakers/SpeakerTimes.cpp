/*
 * Turns frame counts into seconds and clock text: TimeFormatting writes the whole seconds, the
 * hundredths are added here.
 */
#include "ui/speakers/SpeakerTimes.h"

#include "core/library/TimeFormatting.h"
#include "core/speakers/SpeakerLimits.h"

#include <fmt/format.h>

namespace orvane::SpeakerTimes {

double seconds(std::int64_t frames) {
    return double(frames) / SpeakerLimits::sampleRate;
}

std::string frameTime(std::int64_t frame) {
    const std::int64_t rate = SpeakerLimits::sampleRate;
    // Integer division cuts: at 16 kHz, frame 1,500 gives 1500 / 160 = 9, padded to "09".
    return fmt::format("{}.{:02d}", TimeFormatting::timestamp(double(frame / rate)), (frame % rate) / (rate / 100));
}

std::string frameRange(std::int64_t start, std::int64_t end) {
    return frameTime(start) + " – " + frameTime(end);
}

} // namespace orvane::SpeakerTimes
