#pragma once

#include "agent_share/audio/AudioMirror.h"
#include "base/Uuid.h"

#include <vector>

namespace orvane {

// A sealed file and the frames of the recording that it holds.
struct AudioPart {
    AudioMirror mirror;
    std::int64_t start = 0;
    std::int64_t frames = 0;
    ORVANE_JSON_FIELDS(mirror, start, frames)

    std::int64_t end() const { return start + frames; }
};

// The audio that an agent may read: a whole saved recording, or the newest parts of one in progress.
struct AudioWindow {
    static constexpr std::size_t livePartLimit = 32;

    Uuid id;
    std::string title;
    int rate = 0;
    int channels = 0;
    std::vector<AudioPart> parts;
    bool live = false;
    ORVANE_JSON_FIELDS(id, title, rate, channels, parts, live)

    bool hasSupportedFormat() const { return rate >= 1000 && rate <= 384'000 && channels >= 1 && channels <= 64; }
    // The first and last millisecond that a clip can reach; both 0 without parts.
    std::int64_t firstMS() const;
    std::int64_t lastMS() const;
};

} // namespace orvane
