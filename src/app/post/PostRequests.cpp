/*
 * Answers whether the selected recording can be transcribed or retried, and passes a request on
 * only when the matching check allows it. The answers are worked out afresh on each call from the
 * activity facts, the controller's job and the saved provider settings; nothing is cached here. A
 * change in the activity, the controller or the settings is therefore passed on as a change of
 * this object, so that observers ask again.
 */
#include "app/post/PostRequests.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/LibraryBrowser.h"
#include "app/providers/ProviderSettingsController.h"

namespace orvane {

PostRequests::PostRequests(const AppContext& context, TranscriptionController& transcription,
                           ProviderSettingsController& settings)
    : context_(context), transcription_(transcription), settings_(settings) {
    for (const auto* source : std::initializer_list<const Observable*>{&context.activity, &transcription, &settings})
        source->onChange(this, [this] { notify(); });
}

// The first reason that applies is returned, so the order decides what the user reads: with a
// deleted recording shown and no model configured, only the deletion is named.
std::optional<std::string> PostRequests::postBlockReason() const {
    const ActivityFacts& facts = context_.activity.facts();
    if (facts.showDeleted)
        return "恢复录音后可转写";
    if (!facts.selectedAudioUsable)
        return "没有可用音频";
    if (!transcription_.ready() || !settings_.providers().ready())
        return "录后转写服务未就绪";
    if (facts.editingAudio || facts.isImporting || facts.isMutating || captureActive(facts))
        return "录音或音频操作尚未结束";
    if (const auto reason = externalLockReason(facts))
        return *reason + "，结束或取消后可转写";
    if (!hasModel())
        return "请先配置录后转写模型";
    return std::nullopt;
}

bool PostRequests::canRetryTranscription() const {
    const auto& job = transcription_.job();
    // The controller may still hold the job of another recording, which must not be retried from
    // the selected one.
    if (!job || job->recordingID != context_.browser.selectedID() || transcription_.busy() || transcription_.asking())
        return false;
    if (!job->canRetry(settings_.providers().saved()[ProviderPurpose::transcription]) ||
        !canConfirm(context_.activity.facts(), OutboundJob::transcription))
        return false;
    // A job that was not cancelled can go on with the on-device model in its own configuration,
    // even when the settings no longer name one. A cancelled job needs a model from the settings.
    return hasModel() || (job->status != PostJobStatus::cancelled && job->configuration.fields().localPost);
}

void PostRequests::askTranscription(bool chooseModel) {
    if (!postBlockReason())
        transcription_.ask({.recordingID = *context_.browser.selectedID(),
                            .initialLocal = settings_.providers().saved().initialLocalPost(),
                            .chooseModel = chooseModel});
}

void PostRequests::retryTranscription() {
    if (canRetryTranscription())
        transcription_.ask({.recordingID = transcription_.job()->recordingID,
                            .retryJob = transcription_.job()->id,
                            .initialLocal = settings_.providers().saved().initialLocalPost()});
}

bool PostRequests::needsSetup() const {
    return settings_.providers().ready() && !hasModel();
}

std::optional<LocalPostModel> PostRequests::defaultLocalPost() const {
    const SavedProviders& saved = settings_.providers().saved();
    const auto& chosen = saved[ProviderPurpose::transcription].fields().localPost;
    return chosen ? chosen : saved.initialLocalPost();
}

void PostRequests::configurePostSettings() {
    settings_.configure(ProviderPurpose::transcription);
    const auto initial = settings_.providers().saved().initialLocalPost();
    // The default is filled in only when the settings did turn to this page and hold no unsaved
    // changes.
    if (initial && settings_.page() == SettingsPage::transcription && !settings_.dirty())
        settings_.useLocalASR(initial->locale, initial, false);
}

void PostRequests::returnToTranscriptionOwner() {
    if (const auto owner = transcription_.ownerRecordingID())
        spawnLogged(context_.executor, reveal(*owner));
}

bool PostRequests::hasModel() const {
    const SavedProviders& saved = settings_.providers().saved();
    return saved.initialLocalPost() || saved.capabilities().post;
}

// Takes the id by value, because the coroutine can outlive the caller's local variable.
Task<> PostRequests::reveal(Uuid id) {
    LibraryBrowser& browser = context_.browser;
    if (co_await browser.reveal(id, DetailTab::transcript))
        co_return;
    // The recording was not found in the current list, so the deleted ones are shown, and the list
    // is refreshed before the selection is made in it.
    browser.setShowDeleted(true);
    co_await browser.refresh();
    browser.select(id);
    browser.setTab(DetailTab::transcript);
}

} // namespace orvane
