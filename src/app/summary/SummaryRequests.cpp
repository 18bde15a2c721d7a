/*
 * Decides what may be asked about the selected recording's summary and passes permitted requests
 * on to the controller. A change of selection or a refresh settles the kind of transcript and
 * starts reading its preview, without which no new summary can be asked for. The actions repeat
 * the tests that the interface can query, and the reasons put a refusal into words. The state of
 * jobs stays with the controller; what is kept here is the chosen kind, the preview and the read
 * that fills it.
 */
#include "app/summary/SummaryRequests.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "app/providers/ProviderSettings.h"
#include "app/summary/SummaryFailure.h"
#include "local/summary/SummarySources.h"

namespace orvane {

SummaryRequests::SummaryRequests(const AppContext& context, SummaryController& summary, ProviderSettings& providers)
    : context_(context), summary_(summary), providers_(providers) {
    // The answers given here depend on all three sources, so a change in one of them is passed on
    // as a change of this object.
    for (const auto* source : std::initializer_list<const Observable*>{&context.activity, &summary, &providers})
        source->onChange(this, [this] { notify(); });
    connect(&context.browser, &LibraryBrowser::selectionChanged, this, [this] { followSelection(); });
    connect(&context.browser, &LibraryBrowser::refreshed, this, [this] { followSelection(); });
    connect(&context.browser, &LibraryBrowser::itemReplaced, this, [this](Uuid id) {
        if (context_.browser.selectedID() == id)
            followSelection();
    });
}

bool SummaryRequests::hasLanguageModel() const {
    return providers_.saved().capabilities().language;
}

void SummaryRequests::setSummarySourceKind(SummarySourceKind kind) {
    // Choosing the same kind again must not dismiss a consent that is being shown.
    if (kind == kind_)
        return;
    kind_ = kind;
    // A consent shown or being prepared quotes the other transcript.
    summary_.dismissConsent();
    loadPreview();
}

void SummaryRequests::followSelection() {
    // A job or consent holds the source that it was asked with, and a recording that cannot be processed chooses none.
    const auto item = context_.browser.selectedItem();
    if (item && !summary_.sourceLocked() && !item->local.deletedAt && !captureActive(context_.activity.facts())) {
        const bool hasPost = !item->recording.postTranscript.empty();
        // True when exactly one kind exists. With just the post transcript both sides are true,
        // with just the live one both are false. With both or neither the sides differ, and the
        // user's choice stands.
        if (hasPost == item->recording.realtimeTranscript.empty())
            kind_ = hasPost ? SummarySourceKind::post : SummarySourceKind::live;
    }
    loadPreview();
}

void SummaryRequests::loadPreview() {
    const auto item = context_.browser.selectedItem();
    const bool readable = item && item->hasTranscript();
    // A preview of the same recording and kind stays while it is read again, so a refresh does not
    // make the summary briefly unavailable.
    if (preview_ && (!readable || preview_->recordingID != item->id() || preview_->kind != kind_))
        preview_.reset();
    previewLoading_ = readable && !preview_;
    notify();
    // Cancelled even when nothing readable is selected, so that an old read cannot bring back a
    // preview that was just dropped.
    reading_.cancel();
    if (readable)
        reading_ = spawnLogged(context_.executor, readPreview(item->id(), kind_));
}

Task<> SummaryRequests::readPreview(Uuid recordingID, SummarySourceKind kind) {
    co_await checkCancelled();
    const auto library = context_.session.library();
    const auto read = co_await attempt(runOnOwnThread(
        [&](std::stop_token stop) { return SummarySources::preview(*library, recordingID, kind, stop); }));
    // After a cancellation, preview_ and previewLoading_ belong to the newer call of
    // loadPreview().
    co_await checkCancelled();
    // A failed read also removes the preview that was kept from before, as it may no longer match
    // the library.
    preview_ = read ? std::optional(*read) : std::nullopt;
    previewLoading_ = false;
    notify();
}

bool SummaryRequests::canSummarize() const {
    const ActivityFacts& facts = context_.activity.facts();
    // Until the controller has loaded the selected recording, pendingJobID() may be empty or speak
    // of another one; comparing the ids rules that out.
    return summary_.ready() && !summary_.pendingJobID() && summary_.loadedRecordingID() == facts.selectedID &&
           preview_ && canSendSelectedText(facts) && hasLanguageModel();
}

// The order decides which of several obstacles is named: a missing model comes before the state of
// the jobs, and that before other work in progress. A recording without a preview gets no reason
// if nothing else applies.
std::optional<std::string> SummaryRequests::summaryBlockReason() const {
    const ActivityFacts& facts = context_.activity.facts();
    if (canSummarize())
        return std::nullopt;
    if (!hasLanguageModel())
        return "请先配置语言模型";
    if (!summary_.sourceLocked() && summary_.ready() && summary_.loadedRecordingID() != facts.selectedID)
        return "正在读取这条录音的纪要任务";
    if (!summary_.sourceLocked() && summary_.pendingJobID())
        return "这条录音有未完成的纪要，请先重试或取消";
    if (const auto reason = externalLockReason(facts))
        return *reason + "，结束或取消后可生成纪要";
    if (captureActive(facts))
        return "录音结束后可生成纪要";
    return std::nullopt;
}

void SummaryRequests::askSummary(std::optional<SummaryTextRange> range) {
    if (!canSummarize())
        return;
    context_.browser.setTab(DetailTab::summary);
    // Passes on the very preview that was shown, so that the consent is about the text the user
    // saw.
    summary_.ask({*preview_, range});
}

bool SummaryRequests::canRetrySummary() const {
    const ActivityFacts& facts = context_.activity.facts();
    // The controller may still hold the job of another recording, so its owner has to be the
    // selected one.
    return hasLanguageModel() && summary_.pendingJobID() && !summary_.sourceLocked() &&
           canConfirm(facts, OutboundJob::summary) && summary_.ownerRecordingID() == facts.selectedID &&
           !facts.showDeleted;
}

std::optional<std::string> SummaryRequests::retryWaitReason() const {
    const ActivityFacts& facts = context_.activity.facts();
    // Leaves just the case where something outside this summary is in the way. The other refusals
    // have no wait to explain.
    if (canRetrySummary() || !hasLanguageModel() || !summary_.pendingJobID() || summary_.sourceLocked() ||
        summary_.ownerRecordingID() != facts.selectedID || facts.showDeleted)
        return std::nullopt;
    return externalLockReason(facts).transform(
        [](const std::string& reason) { return reason + "，结束或取消后可重试"; });
}

void SummaryRequests::retrySummary() {
    if (!canRetrySummary())
        return;
    context_.browser.setTab(DetailTab::summary);
    summary_.askRetry();
}

bool SummaryRequests::canCancelSelectedSummary() const {
    const auto& selected = context_.browser.selectedID();
    // busy() covers a job that is still starting and has no id yet. It also stays true after a
    // cancellation that was not stored, so that the user can try again.
    return selected && summary_.ownerRecordingID() == selected && !summary_.cancelling() &&
           (summary_.busy() || summary_.pendingJobID());
}

void SummaryRequests::cancelSelectedSummary() {
    if (canCancelSelectedSummary())
        summary_.cancel();
}

void SummaryRequests::returnToSummaryOwner() {
    if (const auto owner = summary_.ownerRecordingID())
        spawnLogged(context_.executor, reveal(*owner));
}

std::string SummaryRequests::unfinishedSummaryTitle(const SummaryUnfinishedJob& job) const {
    const LibraryItems& items = context_.browser.items();
    const auto item = std::ranges::find(items, job.recordingID, &LibraryItem::id);
    // The browser's items need not contain the job's recording, hence the general title.
    return item == items.end() ? "另一条录音" : (*item)->recording.title;
}

void SummaryRequests::goToUnfinishedSummary(const SummaryUnfinishedJob& job) {
    spawnLogged(context_.executor, reveal(job.recordingID));
}

Task<> SummaryRequests::reveal(Uuid recordingID) {
    // The result has three outcomes: an error when the library could not be read, an empty value
    // when neither list has the recording, and otherwise whether it is in the trash.
    const auto inTrash = co_await attempt(context_.session.run([=](LocalLibrary& library) -> std::optional<bool> {
        for (const bool deleted : {false, true})
            if (std::ranges::count(library.items(deleted), recordingID, &LocalRecording::id) > 0)
                return deleted;
        return std::nullopt;
    }));
    LibraryBrowser& browser = context_.browser;
    if (!inTrash) {
        context_.notice.show(summaryRevealFailureNotice(exceptionOf(inTrash.error())));
    } else if (!*inTrash) {
        context_.notice.show("这条录音已不存在，未完成的纪要提示已更新。");
        // The recording is gone, so the unfinished list is read again to catch up with the
        // library.
        summary_.reload();
    } else if (**inTrash) {
        // The query is cleared and the list refreshed before selecting, because a filter or the
        // old list could leave the recording out.
        browser.setShowDeleted(true);
        browser.setQuery({});
        co_await browser.refresh();
        browser.select(recordingID);
        browser.setTab(DetailTab::summary);
    } else {
        co_await browser.reveal(recordingID, DetailTab::summary);
    }
}

} // namespace orvane
