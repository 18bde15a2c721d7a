/*
 * Writes a live transcript to JSON and reads it back. The gap's reason travels as its number,
 * which realtimeGapReason() checks on the way in.
 */
#include "core/live/RealtimeDocument.h"

#include "base/Json.h"

namespace orvane {

std::optional<RealtimeGapReason> realtimeGapReason(std::int64_t number) {
    // The reasons run from 1 to 8 without holes, so two bounds suffice: 0 and 9 give nothing. A
    // reason added after the last must also move the upper bound.
    if (number < std::to_underlying(RealtimeGapReason::overflow) ||
        number > std::to_underlying(RealtimeGapReason::recovery))
        return std::nullopt;
    return static_cast<RealtimeGapReason>(number);
}

Json RealtimeDocument::toJson() const {
    auto json = Json::object();
    setField(json, "origin", origin);
    setField(json, "sentences", sentences);
    setField(json, "sentFrames", sentFrames);
    setField(json, "sourceBinding", sourceBinding);
    setField(json, "seekMap", seekMap);
    if (gap)
        setField(json, "gap", std::to_underlying(*gap));
    return json;
}

RealtimeDocument RealtimeDocument::fromJson(const Json& json) {
    const auto gapNumber = field<std::optional<std::int64_t>>(json, "gap");
    const auto reason = gapNumber.and_then(realtimeGapReason);
    // No gap is fine, but an unknown number fails here rather than being read as no gap.
    require(reason.has_value() == gapNumber.has_value(), JsonError::outOfRange);
    return {field<RealtimeOrigin>(json, "origin"),
            field<std::vector<RealtimeSentence>>(json, "sentences"),
            field<std::int64_t>(json, "sentFrames"),
            field<std::optional<RealtimeSourceBinding>>(json, "sourceBinding"),
            reason,
            field<std::optional<RealtimeSeekMap>>(json, "seekMap")};
}

} // namespace orvane
