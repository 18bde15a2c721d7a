/*
 * Maps a recording mode to its source roles, and validates a chosen set of sources. The
 * constructor makes all the checks, and fromJson() goes through it, so a stored selection is held
 * to the same rules as a new one.
 */
#include "core/capture/CaptureSourceSelection.h"

#include "base/Json.h"
#include "base/Text.h"

namespace orvane {

namespace {

constexpr std::size_t maximumLabelBytes = 512;
constexpr std::size_t maximumDeviceBytes = 1024;

// The limit counts bytes, not characters. Empty text fails, so a device ID may be absent but not
// blank.
bool isPlainText(std::string_view value, std::size_t maximumBytes) {
    return !value.empty() && value.size() <= maximumBytes && !text::containsScalar(value, text::isControl);
}

} // namespace

std::span<const CaptureSourceRole> rolesOf(CaptureSourceMode mode) {
    // Static, because the returned span points into it after the call.
    static constexpr auto roles = allCases<CaptureSourceRole>();
    if (mode == CaptureSourceMode::both)
        return roles;
    // Relies on the declared order of the roles: microphone takes the one at offset 0, system the
    // one at offset 1.
    return std::span(roles).subspan(mode == CaptureSourceMode::microphone ? 0 : 1, 1);
}

bool hasRole(CaptureSourceMode mode, CaptureSourceRole role) {
    return std::ranges::count(rolesOf(mode), role) > 0;
}

CaptureSourceSelection::CaptureSourceSelection(CaptureSourceMode mode, std::optional<Uuid> scopeID,
                                               std::string scopeLabel, std::optional<std::string> deviceID)
    : mode_(mode), scopeID_(scopeID), scopeLabel_(std::move(scopeLabel)), deviceID_(std::move(deviceID)) {
    // A microphone selection may still carry a scope; it just does not need one.
    const bool hasScope = scopeID_ || mode == CaptureSourceMode::microphone;
    const bool deviceFits =
        !deviceID_ || (mode != CaptureSourceMode::system && isPlainText(*deviceID_, maximumDeviceBytes));
    // Tests the members, because the string parameters have been moved from.
    require(isPlainText(scopeLabel_, maximumLabelBytes) && hasScope && deviceFits,
            SourceCaptureError::invalidSelection);
}

Json CaptureSourceSelection::toJson() const {
    auto json = Json::object();
    setField(json, "mode", mode_);
    setField(json, "scopeID", scopeID_);
    setField(json, "scopeLabel", scopeLabel_);
    setField(json, "deviceID", deviceID_);
    return json;
}

CaptureSourceSelection CaptureSourceSelection::fromJson(const Json& json) {
    return {field<CaptureSourceMode>(json, "mode"), field<std::optional<Uuid>>(json, "scopeID"),
            field<std::string>(json, "scopeLabel"), field<std::optional<std::string>>(json, "deviceID")};
}

} // namespace orvane
