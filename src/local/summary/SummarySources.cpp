/*
 * Gives callers the summary source functions at the level of a library. The reads first check the
 * audio file, outside the database, and then do their row work in a single database read.
 * applyTitleSuggestion() leaves out the file check and does its comparison and the rename in one
 * write.
 */
#include "local/summary/SummarySources.h"

#include "local/library/AudioFileChecks.h"
#include "local/library/LocalLibraryError.h"
#include "local/library/RecordingEdits.h"
#include "local/summary/SummarySourceRows.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane::SummarySources {

void checkAudio(const LocalLibrary& library, const Uuid& recordingID, const std::stop_token& stop) {
    const auto asset = library.asset(recordingID);
    // The asset is fetched again after the file check, which may take a while: if it was replaced
    // meanwhile, the result belongs to the old one and must not be used.
    require(library.fileChecks().checkedMetadata(asset, stop) == asset.metadata && library.asset(recordingID) == asset,
            LocalLibraryError::changedAudio);
}

SummarySourcePreview preview(const LocalLibrary& library, const Uuid& recordingID, SummarySourceKind kind,
                             const std::stop_token& stop) {
    checkAudio(library, recordingID, stop);
    return library.database().read(
        [&](SQLiteDatabase& db) { return SummarySourceRows::preview(db, recordingID, kind); });
}

SummaryManifest manifest(const LocalLibrary& library, const SummarySourcePreview& seen,
                         const std::optional<SummaryTextRange>& range, const std::stop_token& stop) {
    checkAudio(library, seen.recordingID, stop);
    return library.database().read([&](SQLiteDatabase& db) {
        // The scope and the manifest come from the same read, so the bytes counted for the range
        // are those of the text that is then cut.
        const auto scope = range.transform([&](auto chosen) { return SummarySourceRows::textScope(db, seen, chosen); });
        return SummarySourceRows::manifest(db, seen.recordingID, seen.kind, scope);
    });
}

void verify(const LocalLibrary& library, const SummaryManifest& frozen, const std::stop_token& stop) {
    checkAudio(library, frozen.recordingID, stop);
    library.database().read([&](SQLiteDatabase& db) { SummarySourceRows::verify(db, frozen); });
}

void applyTitleSuggestion(const LocalLibrary& library, std::string_view title, std::string_view expectedTitle,
                          const SummarySourcePreview& source) {
    const RecordingTitle accepted(title);
    library.database().write([&](SQLiteDatabase& db) {
        // Comparing and renaming in one write leaves no moment in which a new title or transcript
        // could slip in and be overlooked.
        require(SummarySourceRows::preview(db, source.recordingID, source.kind) == source &&
                    db.exists("SELECT 1 FROM recordings WHERE id=? AND title=?", {source.recordingID, expectedTitle}),
                SummaryError::conflict);
        RecordingEdits::rename(db, source.recordingID, accepted);
    });
}

} // namespace orvane::SummarySources
