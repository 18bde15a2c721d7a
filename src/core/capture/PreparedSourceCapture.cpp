/*
 * Checks that finished tracks belong together: the mix must match the timeline in format and
 * length, and the source tracks must match its selection.
 */
#include "core/capture/PreparedSourceCapture.h"

#include "base/Error.h"

namespace orvane {

using SourceCaptureMath::outputRate;

bool isMixLength(std::int64_t frames, const SourceCaptureTimeline& timeline) {
    // 48,000 * 12 / 100 is 5,760 frames, either way.
    constexpr std::int64_t toleranceFrames = outputRate * 12 / 100;
    return std::abs(frames - SourceCaptureMath::outputFrame(timeline.durationNanoseconds())) <= toleranceFrames;
}

bool isMixOf(const AudioMetadata& mix, const SourceCaptureTimeline& timeline) {
    return mix.sampleRate() == outputRate && mix.channelCount() == 1 && isMixLength(mix.frameCount(), timeline);
}

void PreparedSourceCapture::validate(CaptureSaveKind kind) const {
    using enum SourceCaptureError;
    timeline.validate();
    require(!primary.role && isMixOf(primary.metadata, timeline), invalidSelection);
    const auto mode = timeline.selection().mode();
    std::set<CaptureSourceRole> roles;
    // The insertion fails for a role already seen, which refuses two tracks of one source.
    for (const auto& source : sources)
        require(source.role && hasRole(mode, *source.role) && roles.insert(*source.role).second, invalidSelection);
    // Only a complete save needs an unbroken timeline and a track for every selected source.
    require(kind != CaptureSaveKind::complete || (!timeline.partial() && roles.size() == rolesOf(mode).size()),
            invalidSelection);
}

} // namespace orvane
