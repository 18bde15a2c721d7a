#pragma once

#include "base/Date.h"
#include "core/capture/StoredSourceCapture.h"
#include "core/library/CaptureSaveKind.h"

namespace orvane {

// Whether a mix of `frames` at 48 kHz is as long as `timeline`, within 0.12 s.
bool isMixLength(std::int64_t frames, const SourceCaptureTimeline& timeline);
bool isMixOf(const AudioMetadata& mix, const SourceCaptureTimeline& timeline);

// The finished tracks of a capture that keeps its sources apart, still in its archive.
struct PreparedSourceCapture {
    Uuid id;
    std::string title;
    // When the capture began.
    Date createdAt;
    SourceCaptureTimeline timeline;
    // The mix.
    SourceAudioAsset primary;
    // A partial capture may lack one.
    std::vector<SourceAudioAsset> sources;

    // Fails with Error<SourceCaptureError> unless the tracks fit the timeline and make a recording of that kind.
    void validate(CaptureSaveKind kind) const;
};

} // namespace orvane
