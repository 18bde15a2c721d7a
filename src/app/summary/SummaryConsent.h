#pragma once

#include "app/providers/ReplacedKey.h"
#include "core/summary/SummaryJob.h"

#include <stop_token>

namespace orvane {

class LocalLibrary;
class ProviderSettingsStore;
class SummaryStore;

// Exactly what a job would send, and where.
struct SummaryConsent {
    // A new job, of the transcript that the user saw or of a range of its characters.
    struct Source {
        SummarySourcePreview seen;
        std::optional<SummaryTextRange> range;
    };

    // Both block, write nothing, and fail when the job could not run.
    static SummaryConsent forNewJob(const Source& source, const LocalLibrary& library, const SummaryStore& store,
                                    const ProviderSettingsStore& providers, const std::stop_token& stop);
    static SummaryConsent forRetry(const Uuid& jobID, const SummaryStore& store, ProviderSettingsStore& providers,
                                   const std::stop_token& stop);

    Uuid id;
    SummaryManifest manifest;
    // For a retry, the one that the job began with.
    ProviderConfiguration configuration;
    // Of the saved configuration, also for a retry.
    std::int64_t currentRevision = 0;
    std::optional<Uuid> retry;
    // Set when that retry keeps a key that the settings no longer have.
    std::optional<ReplacedKey> replacedKey;

    std::string scopeLabel() const;
};

namespace SummaryRangeInput {

// The texts of the two fields, as a range within `characterCount`.
std::optional<SummaryTextRange> parse(std::string_view first, std::string_view last, std::int64_t characterCount);

} // namespace SummaryRangeInput

} // namespace orvane
