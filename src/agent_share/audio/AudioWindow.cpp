/*
 * Turns frame positions into milliseconds, rounding inward so that a clip stays within the held
 * audio.
 */
#include "agent_share/audio/AudioWindow.h"

namespace orvane {

// Rounds up: frame 1 at 48,000 Hz becomes 1 ms.
std::int64_t AudioWindow::firstMS() const {
    return parts.empty() ? 0 : std::min((parts.front().start * 1000 + rate - 1) / rate, lastMS());
}

std::int64_t AudioWindow::lastMS() const {
    return parts.empty() ? 0 : parts.back().end() * 1000 / rate;
}

} // namespace orvane
