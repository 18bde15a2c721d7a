/*
 * Writes stream seals and seek maps as JSON and reads them back, the map nesting its seal and its
 * binding as objects. Reading checks little beyond the gap number: whether a seal or map holds
 * together is decided by the calibration code when it is used. The seal's JSON also goes into the
 * id of a new map, so a change to its keys or values changes those ids.
 */
#include "core/live/RealtimeSeekMap.h"

#include "base/Json.h"

namespace orvane {

Json RealtimeStreamSeal::toJson() const {
    Json json = {{"sourceFrames", sourceFrames}, {"sentFrames", sentFrames}};
    setField(json, "origin", origin);
    setField(json, "sourceFormat", sourceFormat);
    setField(json, "conversionEvidence", conversionEvidence);
    // Absent from a whole stream, so that its seal and its map read as before.
    if (gap)
        json["gap"] = std::to_underlying(*gap);
    if (!skipped.empty())
        setField(json, "skipped", skipped);
    return json;
}

RealtimeStreamSeal RealtimeStreamSeal::fromJson(const Json& json) {
    const auto gapNumber = field<std::optional<std::int64_t>>(json, "gap");
    // An unknown number leaves the reason empty while the number itself is present. The comparison
    // below turns that into outOfRange, so that a stream with a gap is not read as a whole one.
    const auto gap = gapNumber.and_then(realtimeGapReason);
    require(gap.has_value() == gapNumber.has_value(), JsonError::outOfRange);
    // The values fill the members by position, so their order has to follow the declaration. A
    // missing list of skips reads as an empty one, matching how toJson() leaves it out.
    return {field<RealtimeOrigin>(json, "origin"),
            field<CaptureFormat>(json, "sourceFormat"),
            field<std::int64_t>(json, "sourceFrames"),
            field<std::int64_t>(json, "sentFrames"),
            field<std::optional<RealtimeConversionEvidence>>(json, "conversionEvidence"),
            gap,
            field<std::optional<std::vector<RealtimeSkippedSpan>>>(json, "skipped")
                .value_or(std::vector<RealtimeSkippedSpan>{})};
}

Json RealtimeSeekMap::toJson() const {
    return {{"id", id.string()},
            {"schemaVersion", schemaVersion},
            {"calibrationID", calibrationID},
            {"seal", seal.toJson()},
            {"binding", binding.toJson()},
            {"streamZeroSourceFrame", streamZeroSourceFrame},
            {"playerZeroSourceFrame", playerZeroSourceFrame}};
}

RealtimeSeekMap RealtimeSeekMap::fromJson(const Json& json) {
    return {field<Uuid>(json, "id"),
            field<int>(json, "schemaVersion"),
            field<std::string>(json, "calibrationID"),
            field<RealtimeStreamSeal>(json, "seal"),
            field<RealtimeSourceBinding>(json, "binding"),
            field<double>(json, "streamZeroSourceFrame"),
            field<double>(json, "playerZeroSourceFrame")};
}

} // namespace orvane
