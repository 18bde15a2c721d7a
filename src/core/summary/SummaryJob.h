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

// How the last run of a stopped job failed, kept with the job so that it is told alike whenever and after whichever
// launch the job is looked at again.
struct SummaryJobFailure {
    // What the user was told.
    std::string notice;

    bool operator==(const SummaryJobFailure&) const = default;
    ORVANE_JSON_FIELDS(notice)
};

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
    // How its last run failed, where that was recorded; a job that runs again has none until it fails again.
    std::optional<SummaryJobFailure> failure;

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
