#pragma once

#include "core/providers/ProviderConfiguration.h"
#include "core/summary/SummaryFact.h"
#include "core/summary/SummaryManifest.h"

#include <set>

namespace orvane {

// A transcript as the user sees it before agreeing to send it.
struct SummarySourcePreview {
    Uuid recordingID;
    SummarySourceKind kind = SummarySourceKind::post;
    std::string version;
    std::int64_t characterCount = 0;
    std::int64_t byteCount = 0;
    // Its beginning, within 2048 bytes.
    std::string text;

    bool operator==(const SummarySourcePreview&) const = default;
};

ORVANE_ENUM(SummaryJobStatus, running, failed, interrupted, cancelled, complete);

struct SummaryJob {
    Uuid id;
    std::string promptVersion;
    SummaryManifest manifest;
    ProviderConfiguration configuration;
    SummaryJobStatus status = SummaryJobStatus::running;
    std::int64_t revision = 0;
    // Over the job's whole life, retries included.
    int requestCount = 0;
    std::vector<SummaryStage> graph;
    SummaryStageFacts results;
    // The ids of the ticked to-dos.
    std::set<std::string> done;

    // The summary: the facts of the last stage, once it has them.
    std::vector<SummaryFact> facts() const {
        const auto last = graph.empty() ? results.end() : results.find(graph.back().id);
        return last == results.end() ? std::vector<SummaryFact>() : last->second;
    }
    bool resumable() const { return isOneOf(status, SummaryJobStatus::failed, SummaryJobStatus::interrupted); }
    bool terminal() const { return isOneOf(status, SummaryJobStatus::cancelled, SummaryJobStatus::complete); }

    bool operator==(const SummaryJob&) const = default;
};

struct SummaryUnfinishedJob {
    Uuid id;
    Uuid recordingID;
    SummaryJobStatus status = SummaryJobStatus::failed;

    bool operator==(const SummaryUnfinishedJob&) const = default;
};

} // namespace orvane
