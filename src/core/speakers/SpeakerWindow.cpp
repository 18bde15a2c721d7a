/*
 * Measures a window of audio as it is built, and checks what a model answers about such a window.
 * validate() looks at the amounts first and at the contents afterwards, so an answer that is both
 * too large and malformed fails with resourceLimit.
 */
#include "core/speakers/SpeakerWindow.h"

#include "base/Error.h"
#include "base/Text.h"
#include "core/speakers/SpeakerError.h"
#include "core/speakers/SpeakerMatching.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace orvane {

using enum SpeakerError;

SpeakerWindow::SpeakerWindow(std::int64_t start, std::vector<float> audio, bool last)
    : startFrame(start), samples(std::move(audio)), isLast(last) {
    // The last condition keeps endFrame() from overflowing.
    require(start >= 0 && frameCount() >= 1 && frameCount() <= SpeakerLimits::windowFrames &&
                start <= INT64_MAX - frameCount(),
            invalidSource);
    double energy = 0;
    double clipped = 0;
    for (const float sample : samples) {
        energy += static_cast<double>(sample) * sample;
        clipped += std::abs(sample) >= 0.99f;
    }
    // One NaN or infinite sample makes the whole sum not finite, so this single check covers them
    // all. Finite floats cannot overflow a double here.
    require(std::isfinite(energy), invalidSource);
    rms = std::sqrt(energy / static_cast<double>(frameCount()));
    clipping = clipped / static_cast<double>(frameCount());
}

std::int64_t SpeakerWindow::ownEndFrame() const {
    return endFrame() - (isLast ? 0 : SpeakerLimits::overlapFrames);
}

void SpeakerWindowResult::validate(std::int64_t frameCount) const {
    constexpr std::size_t labelByteLimit = 128;
    // Views into `segments`, which stays unchanged while they are in use.
    std::set<std::string_view> labels;
    for (const auto& segment : segments)
        labels.insert(segment.label);
    require(frameCount >= 1 && frameCount <= SpeakerLimits::windowFrames &&
                std::max(segments.size(), embeddings.size()) <= SpeakerLimits::maximumWindowResults &&
                labels.size() <= SpeakerLimits::maximumSlots,
            resourceLimit);

    // Ends are open, so a segment may end exactly at `frameCount`, but an empty one is refused.
    const auto isSound = [&](const SpeakerSegment& segment) {
        return !segment.label.empty() && segment.label.size() <= labelByteLimit &&
               !text::containsScalar(segment.label, text::isControl) && segment.startFrame >= 0 &&
               segment.startFrame < segment.endFrame && segment.endFrame <= frameCount;
    };
    require(std::ranges::all_of(segments, isSound), invalidOutput);
    // An embedding needs a segment with the same label; a segment may go without an embedding.
    for (const auto& embedding : embeddings) {
        require(isSound(embedding) && labels.contains(embedding.label) &&
                    embedding.rho.size() == SpeakerLimits::rhoDimensions &&
                    std::ranges::all_of(embedding.rho, [](double value) { return std::isfinite(value); }),
                invalidOutput);
        // The result is dropped: the call is made only so that a vector it refuses fails the
        // validation.
        SpeakerMatching::normalized(embedding.vector);
    }
}

} // namespace orvane
