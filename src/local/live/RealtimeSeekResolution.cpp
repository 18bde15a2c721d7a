/*
 * Finds the stretch of a recording that belongs to a live sentence, and gives it only while the
 * database, the audio file and the caller's copies agree. A summary reference is first traced to
 * one document and one sentence, then takes the same path as a direct seek. That path derives the
 * evidence and the seek map again and compares them with the document it was given.
 */
#include "local/live/RealtimeSeekResolution.h"

#include "base/Task.h"
#include "local/capture/CaptureAssetEvidenceStore.h"
#include "local/library/LocalLibrary.h"
#include "local/live/RealtimeDocuments.h"
#include "local/live/RealtimeSeekStore.h"
#include "platform/database/DatabaseQueue.h"

namespace orvane {

namespace {

// The same words can be spoken twice, so the resolved range must match too. A sentence without a
// range is no match.
bool isPlaceOf(const SummarySeek& seek, const RealtimeSentence& sentence, const RealtimeDocument& document) {
    if (sentence.text != seek.text)
        return false;
    const auto range = RealtimeSeekCalibration::resolve(sentence, document);
    return range && range->start == seek.start && range->end == seek.end;
}

} // namespace

std::optional<CaptureAssetEvidence> captureAssetEvidence(const LocalLibrary& library, const Uuid& recordingID,
                                                         const std::stop_token& stop) {
    auto evidence =
        library.database().read([&](SQLiteDatabase& db) { return CaptureAssetEvidenceStore::read(recordingID, db); });
    if (!evidence)
        return std::nullopt;
    const auto audio = outcomeOf([&] { return library.postSource(recordingID, stop); });
    // A failed file read counts as no evidence, so a stop has to be told apart from it here.
    throwIfCancelled(stop);
    if (!audio || audio->fingerprint != evidence->binding.fingerprint || audio->metadata != evidence->binding.metadata)
        return std::nullopt;
    return evidence;
}

std::optional<RealtimeSeekEvidence> realtimeSeekEvidence(const LocalLibrary& library, const Uuid& jobID,
                                                         const std::stop_token& stop) {
    const auto joined = [&] {
        return library.database().read([&](SQLiteDatabase& db) { return RealtimeSeekStore::joined(db, jobID); });
    };
    // The asset in this evidence must equal one that was checked against the file. If that check
    // gives nothing, the comparison fails and so does the evidence.
    auto evidence = joined();
    // The rows may change while the file is read.
    if (!evidence || captureAssetEvidence(library, evidence->asset.binding.recordingID, stop) != evidence->asset ||
        joined() != evidence)
        return std::nullopt;
    return evidence;
}

RealtimeSeekRange resolveRealtimeSeek(const LocalLibrary& library, const RealtimeSentence& sentence,
                                      const RealtimeDocument& document, const std::stop_token& stop) {
    const auto& jobID = document.origin.jobID;
    auto range = RealtimeSeekCalibration::resolve(sentence, document);
    // Cheapest test first: the file is read only if the sentence resolves at all. The whole
    // document is compared, so a change elsewhere in it is a conflict even if this sentence stayed
    // the same.
    require(range &&
                realtimeSeekEvidence(library, jobID, stop).and_then(RealtimeSeekCalibration::map) == document.seekMap &&
                library.database().read([&](SQLiteDatabase& db) { return realtimeDocument(db, jobID); }) == document,
            RealtimeError::conflict);
    return std::move(*range);
}

RealtimeSeekRange resolveRealtimeSummarySeek(const LocalLibrary& library, const SummaryReference& reference,
                                             const SummaryManifest& manifest,
                                             const std::function<SummaryManifest()>& currentManifest,
                                             const std::stop_token& stop) {
    require(manifest.kind == SummarySourceKind::live, SummaryError::conflict);
    // Audio that is gone or changed is reported as such, not as a conflict.
    library.audioURL(manifest.recordingID, stop);
    // The quote is looked up only in a manifest that has just been shown to be current.
    require(currentManifest() == manifest, SummaryError::conflict);
    const auto seek = manifest.seekOf(reference.sourceID, reference.quote);
    require(seek.has_value(), SummaryError::conflict);

    const auto documents = realtimeDocuments(library, manifest.recordingID);
    const auto document = std::ranges::find_if(documents, [&](const RealtimeDocument& each) {
        // The version begins with the job's ID and a slash, which ties the manifest to one of the
        // recording's live jobs.
        return manifest.version.starts_with(each.origin.jobID.string() + "/");
    });
    require(document != documents.end(), SummaryError::conflict);
    const auto isQuoted = [&](const RealtimeSentence& sentence) { return isPlaceOf(*seek, sentence, *document); };
    // None means that the sentence is gone or changed, and two would leave the place ambiguous.
    require(std::ranges::count_if(document->sentences, isQuoted) == 1, SummaryError::conflict);
    // The documents came from an earlier read, so this compares the chosen one with the database
    // again.
    return resolveRealtimeSeek(library, *std::ranges::find_if(document->sentences, isQuoted), *document, stop);
}

} // namespace orvane
