#pragma once

#include "base/Uuid.h"
#include "core/library/AudioMetadata.h"

#include <string>

namespace orvane {

// Ties a live transcript to the recording that was saved from the same capture.
struct RealtimeSourceBinding {
    Uuid recordingID;
    std::string fingerprint;
    AudioMetadata metadata;
    bool clockTrusted = false;

    Json toJson() const;
    // A malformed fingerprint fails with RealtimeError::invalidInput.
    static RealtimeSourceBinding fromJson(const Json& json);

    bool operator==(const RealtimeSourceBinding&) const = default;
};

} // namespace orvane
