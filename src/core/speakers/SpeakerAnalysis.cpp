/*
 * Holds the small calculations on analysis data: finding a slot, progress and length.
 */
#include "core/speakers/SpeakerAnalysis.h"

#include "base/Numbers.h"

#include <algorithm>

namespace orvane {

const SpeakerSlot* SpeakerAnalysisSnapshot::slot(const Uuid& id) const {
    const auto found = std::ranges::find(slots, id, &SpeakerSlot::id);
    return found == slots.end() ? nullptr : &*found;
}

int SpeakerAnalysisProgress::percentOf(double completed, double total) {
    // A total of zero or NaN gives 0, and 5 of 4 gives 100.
    return total > 0 && std::isfinite(completed) ? std::clamp(saturate<int>(completed / total * 100), 0, 100) : 0;
}

std::int64_t analysisFrames(const SpeakerSource& source) {
    const auto& audio = source.metadata;
    // Computed in floating point and then rounded up: 100 frames at 44100 Hz become 37.
    return saturate<std::int64_t>(
        std::ceil(static_cast<double>(audio.frameCount()) * SpeakerLimits::sampleRate / audio.sampleRate()));
}

} // namespace orvane
