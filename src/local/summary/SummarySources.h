#pragma once

#include "core/summary/SummaryJob.h"
#include "local/library/LocalLibrary.h"

// The reads of local/summary/SummarySourceRows.h for a whole library. Those that take a stop token first make sure
// that the audio is intact (changedAudio), by a file check that is reused while the file is unchanged. Calls block.
namespace orvane::SummarySources {

void checkAudio(const LocalLibrary& library, const Uuid& recordingID, const std::stop_token& stop);

SummarySourcePreview preview(const LocalLibrary& library, const Uuid& recordingID, SummarySourceKind kind,
                             const std::stop_token& stop);
// Of all of the transcript that `seen` shows, or of a range of its characters.
SummaryManifest manifest(const LocalLibrary& library, const SummarySourcePreview& seen,
                         const std::optional<SummaryTextRange>& range, const std::stop_token& stop);
// Fails with conflict when the transcript no longer gives `frozen`.
void verify(const LocalLibrary& library, const SummaryManifest& frozen, const std::stop_token& stop);

// Fails with conflict unless the recording still has `expectedTitle` and the transcript that `source` shows.
void applyTitleSuggestion(const LocalLibrary& library, std::string_view title, std::string_view expectedTitle,
                          const SummarySourcePreview& source);

} // namespace orvane::SummarySources
