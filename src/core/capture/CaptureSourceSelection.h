#pragma once

#include "base/JsonFields.h"
#include "base/Uuid.h"

#include <optional>
#include <span>
#include <string>

namespace orvane {

ORVANE_ENUM(CaptureSourceRole, microphone, system);
ORVANE_ENUM(CaptureSourceMode, microphone, system, both);
ORVANE_ENUM(MicrophonePermission, undetermined, authorized, denied, restricted);
ORVANE_ENUM(SourceCaptureError, invalidSelection, invalidClock, invalidFormat, invalidSamples, staleEpoch,
            discontinuity, missingSource, resourceLimit, unavailable, denied, cancelled, disconnected, sleep, lowDisk);

// The sources that `mode` records, the microphone first.
std::span<const CaptureSourceRole> rolesOf(CaptureSourceMode mode);
bool hasRole(CaptureSourceMode mode, CaptureSourceRole role);

// One chosen set of sources. Every instance is valid, and keeps its texts exactly as given.
class CaptureSourceSelection {
public:
    // System audio needs a `scopeID`, and on its own takes no `deviceID`.
    // Fails with SourceCaptureError::invalidSelection.
    CaptureSourceSelection(CaptureSourceMode mode, std::optional<Uuid> scopeID, std::string scopeLabel,
                           std::optional<std::string> deviceID = std::nullopt);

    CaptureSourceMode mode() const { return mode_; }
    const std::optional<Uuid>& scopeID() const { return scopeID_; }
    const std::string& scopeLabel() const { return scopeLabel_; }
    const std::optional<std::string>& deviceID() const { return deviceID_; }

    Json toJson() const;
    static CaptureSourceSelection fromJson(const Json& json);
    bool operator==(const CaptureSourceSelection&) const = default;

private:
    CaptureSourceMode mode_;
    std::optional<Uuid> scopeID_;
    std::string scopeLabel_;
    std::optional<std::string> deviceID_;
};

} // namespace orvane
