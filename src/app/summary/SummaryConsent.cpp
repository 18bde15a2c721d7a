/*
 * Gathers what a user is asked to agree to before a summary is sent, and reads the text range
 * typed for it. forNewJob() and forRetry() make their checks before they build anything, and a
 * failed check throws, so no consent is returned for a job that is already ruled out. A new job
 * takes the saved configuration, a retry that of the old job; both also carry the revision of the
 * saved one.
 */
#include "app/summary/SummaryConsent.h"

#include "core/providers/ProviderEndpoints.h"
#include "core/summary/SummaryProtocol.h"
#include "local/providers/ProviderJobPins.h"
#include "local/summary/SummarySources.h"
#include "local/summary/SummaryStore.h"

#include <fmt/format.h>

#include <charconv>

namespace orvane {
namespace {

ProviderConfiguration savedConfiguration(const ProviderSettingsStore& providers) {
    return providers.snapshot().configurations.at(ProviderPurpose::summary);
}

// A missing key and a key that does not allow this endpoint give the same error.
void requireUsableKey(const ProviderConfiguration& configuration) {
    const auto& key = configuration.credential();
    require(key && key->allows(configuration.fields(), endpoints::summary(configuration.fields())),
            ProviderStoreError::invalidCredential);
}

// from_chars refuses a plus sign, so one is removed first. "+12" gives 12, while "12a", an empty
// text and a number too large for 64 bits give nothing. "-3" is read as a number and left to the
// caller's range check.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.begin(), text.end(), value);
    return error == std::errc() && end == text.end() ? std::optional(value) : std::nullopt;
}

} // namespace

SummaryConsent SummaryConsent::forNewJob(const Source& source, const LocalLibrary& library, const SummaryStore& store,
                                         const ProviderSettingsStore& providers, const std::stop_token& stop) {
    const auto saved = savedConfiguration(providers);
    const auto jobs = store.jobs(source.seen.recordingID);
    // A job that can still be resumed has to be dealt with before another is begun for the same
    // recording.
    require(std::ranges::none_of(jobs, &SummaryJob::resumable), SummaryError::unfinishedJob);
    // The store would refuse the job only once the user had agreed to send it.
    require(std::ssize(jobs) < SummaryProtocol::maximumJobsPerRecording, SummaryError::jobLimit);
    auto manifest = SummarySources::manifest(library, source.seen, source.range, stop);
    // The manifest is built from the library as it is now, so a different version means that the
    // text has changed since the user saw it.
    require(manifest.version == source.seen.version, SummaryError::conflict);
    requireUsableKey(saved);
    return {Uuid::random(), std::move(manifest), saved, saved.revision()};
}

SummaryConsent SummaryConsent::forRetry(const Uuid& jobID, const SummaryStore& store, ProviderSettingsStore& providers,
                                        const std::stop_token& stop) {
    const auto saved = savedConfiguration(providers);
    const auto job = store.snapshot(jobID);
    // A retry sends the old manifest again, so its source must still be the same.
    require(job.resumable() && !store.isStale(job, stop), SummaryError::conflict);
    // The key tested is that of the job's own configuration, because the retry goes to that
    // endpoint whatever is saved now.
    requireUsableKey(job.configuration);
    auto replaced = orvane::replacedKey(
        job.configuration, saved, providers, [&] { return ProviderJobPins(providers).pinnedSummaryLease(jobID); },
        endpoints::summary(job.configuration.fields()), stop);
    return {Uuid::random(), job.manifest, job.configuration, saved.revision(), jobID, std::move(replaced)};
}

std::string SummaryConsent::scopeLabel() const {
    return fmt::format("{} · {} UTF-8 字节 · {} 单元", manifest.scope ? "限定文字范围" : "全部正文",
                       manifest.byteCount(), manifest.units.size());
}

// Positions count from 1 and both ends belong to the range. For 100 characters, "5" and "5" select
// one and "1" and "100" all of them, while "0" to "10", "8" to "3" and "5" to "101" are refused.
// With no characters, every range is refused.
std::optional<SummaryTextRange> SummaryRangeInput::parse(std::string_view first, std::string_view last,
                                                         std::int64_t characterCount) {
    const auto from = wholeNumber(first);
    const auto to = wholeNumber(last);
    if (!from || !to || *from < 1 || *to < *from || *to > characterCount)
        return std::nullopt;
    return SummaryTextRange{*from, *to};
}

} // namespace orvane
