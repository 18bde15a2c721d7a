#pragma once

#include "base/JsonFields.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

// The peaks of a recording, each from 0 to 1: one for each frame, up to maximumBins.
struct WaveformSnapshot {
    static constexpr int currentVersion = 1;
    static constexpr std::int64_t maximumBins = 2048;

    int version = currentVersion;
    // Of the audio file that it was computed from.
    std::string fingerprint;
    std::int64_t frameCount = 0;
    std::vector<float> bins;
    std::uint32_t maximumReadFrames = 0;

    bool operator==(const WaveformSnapshot&) const = default;
    ORVANE_JSON_FIELDS(version, fingerprint, frameCount, bins, maximumReadFrames)
};

} // namespace orvane
