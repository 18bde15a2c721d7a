#pragma once

#include "base/Uuid.h"
#include "core/library/AudioMetadata.h"
#include "core/speakers/SpeakerError.h"
#include "core/speakers/SpeakerLimits.h"

#include <string>

namespace orvane {

// The audio that an analysis or the player reads.
struct SpeakerSource {
    // A malformed fingerprint or another tag than ours fails with invalidSource.
    SpeakerSource(const Uuid& recording, std::string digest, const AudioMetadata& audio,
                  std::string_view tag = SpeakerLimits::preprocessing);

    Json toJson() const;
    static SpeakerSource fromJson(const Json& json);

    bool operator==(const SpeakerSource&) const = default;

    Uuid recordingID;
    std::string fingerprint;
    // Of the file, not of the analysis audio.
    AudioMetadata metadata;
    std::string preprocessing;
};

} // namespace orvane
