/*
 * Fills the list's items with their stored summaries, stores to-do marks, plays the passage that a
 * summary quotes, and checks whether a summary still fits its source. The constructor registers
 * readSummaries() with the browser, which hands it the items to fill. A new mark is not written
 * into an item: storeMark() changes the library and then refreshes the browser. The changes and
 * checks run as spawned coroutines, so setDone() and checkSource() do not wait for their outcome.
 */
#include "app/summary/StoredSummaries.h"

#include "app/FailureCause.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "app/transcript/RecordingSeeks.h"
#include "local/live/RealtimeSeekResolution.h"
#include "local/summary/PublishedSummaries.h"
#include "local/summary/SummarySources.h"

namespace orvane {
namespace {

void readSummaries(LocalLibrary& library, std::span<LibraryItem> items) {
    std::vector<Uuid> ids;
    for (const auto& item : items)
        ids.push_back(item.id());
    // One call serves all the items, instead of one for each.
    auto summaries = publishedSummaries(library, ids);
    // An item without a summary is left untouched. extract() takes the job out of the map to avoid
    // a copy, so a second item with the same id would get nothing.
    for (auto& item : items)
        if (auto found = summaries.extract(item.id())) {
            item.storedSummary = std::move(found.mapped().job);
            item.summaryIsStale = found.mapped().stale;
        }
}

} // namespace

std::string todoMarkFailureLabel(const std::exception& error) {
    return withLibraryCause("待办状态未保存，原资料保留", error);
}

StoredSummaries::StoredSummaries(const AppContext& context, RecordingSeeks& seeks) : context_(context), seeks_(seeks) {
    context.browser.addItemReader(readSummaries);
}

void StoredSummaries::setDone(const Uuid& jobID, std::string factID, bool done) {
    spawnLogged(context_.executor, storeMark(jobID, std::move(factID), done));
}

Task<> StoredSummaries::storeMark(Uuid jobID, std::string factID, bool done) {
    // The arguments are captured by value because the work runs apart from this call. If it fails,
    // the list is not refreshed and the user gets a notice instead.
    const auto stored = co_await attempt(
        context_.session.run([=](LocalLibrary& library) { markSummaryTodo(library, jobID, factID, done); }));
    if (stored)
        co_await context_.browser.refresh();
    else
        context_.notice.show(todoMarkFailureLabel(exceptionOf(stored.error())));
}

void StoredSummaries::seekSummaryReference(const SummaryReference& reference, const SummaryManifest& manifest) {
    // Holds its own copies, so it does not depend on how long the caller keeps the reference and
    // the manifest.
    const auto resolve = [reference, manifest](const LocalLibrary& library, const std::stop_token& stop) {
        const auto rebuild = [&] { return currentSummarySource(library, manifest); };
        return resolveRealtimeSummarySeek(library, reference, manifest, rebuild, stop);
    };
    // Other kinds find the sentence in the manifest itself, with no library work; if the quote
    // matches none, nothing is played.
    if (manifest.kind == SummarySourceKind::live)
        seeks_.playResolved(manifest.recordingID, resolve, "纪要来源已变化，无法定位到这句话");
    else if (const auto sentence = manifest.seekOf(reference.sourceID, reference.quote))
        seeks_.playFrom(manifest.recordingID, sentence->start);
}

void StoredSummaries::checkSource(SummaryManifest manifest, QObject* receiver, std::function<void(bool)> answer) {
    spawnLogged(context_.executor, answerCheck(std::move(manifest), receiver, std::move(answer)));
}

// The pointer becomes null when the receiver is destroyed, which is why it is tested after the
// wait and not before.
Task<> StoredSummaries::answerCheck(SummaryManifest manifest, QPointer<QObject> receiver,
                                    std::function<void(bool)> answer) {
    // Held in the coroutine for the whole wait, because the thread uses it by reference.
    const auto library = context_.session.library();
    const auto current = co_await attempt(runOnOwnThread([&](std::stop_token stop) {
        SummarySources::checkAudio(*library, manifest.recordingID, stop);
        return currentSummarySource(*library, manifest);
    }));
    // A failed check, such as an exception from checkAudio(), counts as not current, and so does
    // any difference between the two manifests.
    if (receiver)
        answer(current && *current == manifest);
}

} // namespace orvane
