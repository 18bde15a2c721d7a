/*
 * Exports the confirmed speaker annotations of the selected recording as JSON. The token taken at
 * the click identifies the analysis throughout: it is compared with the store before and after the
 * JSON is built, and a mismatch ends the export with a conflict before anything is delivered.
 * Store reads block, so they run on their own threads.
 */
#include "app/Activity.h"
#include "app/Admission.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "app/export/ExportFlow.h"
#include "app/export/ExportRequest.h"
#include "app/speakers/SpeakerController.h"
#include "local/export/ExportDelivery.h"
#include "local/export/SpeakerAnnotations.h"

namespace orvane {
namespace {

// The published analysis, unless it is no longer the one the user began from. Reading it checks that the audio is
// still the audio that was analysed. Blocks.
SpeakerAnalysisSnapshot stillPublished(SpeakerStore& store, const SpeakerAnalysisToken& token,
                                       const std::stop_token& stop) {
    const auto published = store.published(token.source.recordingID, stop);
    require(published && published->token == token, SpeakerError::conflict);
    return *published;
}

} // namespace

void ExportFlow::chooseSpeakerExport(const SpeakerController& speaker) {
    const auto id = context_.browser.selectedID();
    const auto& snapshot = speaker.snapshot();
    if (!canExportSpeakers(context_.activity.facts()) || !id || !snapshot || !speaker.store() || !speaker.library() ||
        snapshot->token.source.recordingID != *id)
        return;
    // The token is copied into the coroutine because the controller may replace its snapshot while
    // a dialog is open.
    start(exportSpeakers(speaker, *id, snapshot->token), speakerExportFailureLabel);
}

Task<> ExportFlow::exportSpeakers(const SpeakerController& speaker, Uuid id, SpeakerAnalysisToken token) {
    const ExportRequest request("导出确认的说话人标注", {{"JSON", "json"}}, "说话人标注", 16);
    const auto answer = co_await askForFile(request);
    if (!answer)
        co_return;
    const auto target = co_await confirmTarget(request, *answer);
    // The selection may have changed during the dialogs; here that ends the export silently,
    // whereas after the reads it is a conflict.
    if (!target || context_.browser.selectedID() != id || !speaker.store())
        co_return;

    set(exportProgress_, fmt::format("正在导出“{}”…", target->path().filename().string()));
    // This shared pointer keeps the store alive for both reads even if the controller unbinds
    // meanwhile.
    const auto store = speaker.store();
    const auto json = co_await runOnOwnThread([store, token](const std::stop_token& stop) {
        return speakerAnnotations(stillPublished(*store, token, stop));
    });
    // Repeats the check for its exception alone, catching a correction published while the JSON
    // was being built.
    co_await runOnOwnThread([store, token](const std::stop_token& stop) { stillPublished(*store, token, stop); });
    require(context_.browser.selectedID() == id, SpeakerError::conflict);
    co_await checkCancelled();
    co_await deliver(*target, [json](const ExportDelivery& delivery) {
        delivery.write(json, speakerAnnotationLimit);
        return AudioExportReport();
    });
    tell("已导出确认的说话人标注");
}

} // namespace orvane
