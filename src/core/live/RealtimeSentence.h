#pragma once

#include "base/JsonFields.h"
#include "base/Uuid.h"
#include "core/live/RealtimeError.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orvane {

// The run of a live job that produced a sentence.
struct RealtimeOrigin {
    Uuid jobID;
    Uuid captureSessionID;
    Uuid taskID;
    Uuid runID;
    std::int64_t configurationRevision = 0;

    bool operator==(const RealtimeOrigin&) const = default;
    ORVANE_JSON_FIELDS(jobID, captureSessionID, taskID, runID, configurationRevision)
};

struct RealtimeSentence {
    static constexpr std::size_t maximumTextBytes = 32768;

    // A negative number or too long a text fails with invalidResponse. Times that are not a span are both dropped.
    RealtimeSentence(std::int64_t number, std::string words, bool finished, std::optional<double> begin,
                     std::optional<double> end, const RealtimeOrigin& source);

    // A partial sentence and the final one that replaces it share their id.
    std::string id() const;

    Json toJson() const;
    static RealtimeSentence fromJson(const Json& json);

    bool operator==(const RealtimeSentence&) const = default;

    std::int64_t sentenceID;
    std::string text;
    bool isFinal;
    // In the audio that was sent to the engine.
    std::optional<double> beginMilliseconds;
    std::optional<double> endMilliseconds;
    RealtimeOrigin origin;
};

} // namespace orvane
