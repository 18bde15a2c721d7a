#pragma once

#include "base/JsonFields.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// In the order of a summary's sections.
ORVANE_ENUM(SummaryItemKind, overview, decision, todo);

// An exact quote, and the unit that it comes from.
struct SummaryReference {
    std::string sourceID;
    std::string quote;
    ORVANE_JSON_FIELDS(sourceID, quote)

    bool operator==(const SummaryReference&) const = default;
};

struct SummaryFact {
    std::string id;
    SummaryItemKind kind = SummaryItemKind::overview;
    std::string text;
    // Both in the transcript's own words.
    std::optional<std::string> owner;
    std::optional<std::string> date;
    std::vector<SummaryReference> references;
    ORVANE_JSON_FIELDS(id, kind, text, owner, date, references)

    bool operator==(const SummaryFact&) const = default;
};

ORVANE_ENUM(SummaryStageKind, extract, merge);

// One request of a job.
struct SummaryStage {
    std::string id;
    SummaryStageKind kind = SummaryStageKind::extract;
    // The unit that it reads, or the stages whose facts it merges.
    std::vector<std::string> inputs;
    ORVANE_JSON_FIELDS(id, kind, inputs)

    bool operator==(const SummaryStage&) const = default;
};

// The facts of the finished stages, by stage id.
using SummaryStageFacts = std::map<std::string, std::vector<SummaryFact>>;

} // namespace orvane
