/*
 * Builds the sentences of a live transcript and converts them to and from JSON. Stored sentences
 * pass through the same constructor as new ones, so both meet the same limits.
 */
#include "core/live/RealtimeSentence.h"

#include "base/Json.h"

#include <cmath>

namespace orvane {

RealtimeSentence::RealtimeSentence(std::int64_t number, std::string words, bool finished, std::optional<double> begin,
                                   std::optional<double> end, const RealtimeOrigin& source)
    : sentenceID(number), text(std::move(words)), isFinal(finished), origin(source) {
    // The limit counts bytes, not characters. It is tested on the member because the words have
    // already been moved out of the parameter.
    require(sentenceID >= 0 && text.size() <= maximumTextBytes, RealtimeError::invalidResponse);
    // A begin and end of 500 and 500, a negative begin, NaN or an infinite end leaves both times
    // empty; the sentence is kept but cannot be sought.
    if (begin && end && *begin >= 0 && *begin < *end && std::isfinite(*end)) {
        beginMilliseconds = begin;
        endMilliseconds = end;
    }
}

std::string RealtimeSentence::id() const {
    return fmt::format("{}/{}/{}/{}", origin.jobID, origin.taskID, origin.runID, sentenceID);
}

Json RealtimeSentence::toJson() const {
    Json json = {{"sentenceID", sentenceID}, {"text", text}, {"isFinal", isFinal}};
    setField(json, "beginMilliseconds", beginMilliseconds);
    setField(json, "endMilliseconds", endMilliseconds);
    setField(json, "origin", origin);
    return json;
}

RealtimeSentence RealtimeSentence::fromJson(const Json& json) {
    return {field<std::int64_t>(json, "sentenceID"),
            field<std::string>(json, "text"),
            field<bool>(json, "isFinal"),
            field<std::optional<double>>(json, "beginMilliseconds"),
            field<std::optional<double>>(json, "endMilliseconds"),
            field<RealtimeOrigin>(json, "origin")};
}

} // namespace orvane
