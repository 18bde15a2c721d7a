#pragma once

#include "core/live/RealtimeSeekMap.h"
#include "core/live/RealtimeSentence.h"
#include "core/live/RealtimeSourceBinding.h"

#include <vector>

namespace orvane {

ORVANE_ENUM(RealtimePhase, registered, connecting, awaitingStart, streaming, paused, finishing, complete, interrupted,
            cancelled, failed);

// The live transcript of one job.
struct RealtimeDocument {
    RealtimeOrigin origin;
    std::vector<RealtimeSentence> sentences;
    // At 16 kHz.
    std::int64_t sentFrames = 0;
    // Present once the recording is saved.
    std::optional<RealtimeSourceBinding> sourceBinding;
    std::optional<RealtimeGapReason> gap;
    std::optional<RealtimeSeekMap> seekMap;

    Json toJson() const;
    static RealtimeDocument fromJson(const Json& json);

    bool operator==(const RealtimeDocument&) const = default;
};

} // namespace orvane
