/*
 * Decides from one set of activity facts which actions may start now, and words the reasons shown
 * to the user. The functions keep no state and change nothing, so an answer is valid only for the
 * facts passed in and has to be asked again after they change. Small predicates for capture,
 * settings, library and outbound jobs are combined into the public rules, so tightening one of
 * them affects each rule built on it. Recording has the longest path, since it also depends on the
 * chosen live engine and on whether its local speech facts are current.
 */
#include "app/Admission.h"

#include "core/library/TimeFormatting.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace orvane {

namespace {

constexpr double standardSpeakerModelSeconds = 3600;

// externalActiveExcept walks this list, so a job left out of it would never block another.
constexpr std::array outboundJobs{OutboundJob::transcription, OutboundJob::realtime, OutboundJob::summary,
                                  OutboundJob::title,         OutboundJob::postTest, OutboundJob::realtimeTest,
                                  OutboundJob::summaryTest};

// The transcription, realtime, summary and title jobs go by their locked flags, because a lock can
// outlast the running work, as the wording in externalLockReason shows. The connection tests have
// only busy flags.
bool holdsSource(const ActivityFacts& facts, OutboundJob job) {
    switch (job) {
    case OutboundJob::transcription:
        return facts.transcriptionLocked;
    case OutboundJob::realtime:
        return facts.realtimeLocked;
    case OutboundJob::summary:
        return facts.summaryLocked;
    case OutboundJob::title:
        return facts.titleLocked;
    case OutboundJob::postTest:
        return facts.postTestBusy;
    case OutboundJob::realtimeTest:
        return facts.realtimeTestBusy;
    case OutboundJob::summaryTest:
        return facts.summaryTestBusy;
    }
    // Reaching this is undefined behaviour, so each new job needs its own case above.
    std::unreachable();
}

// Waiting for the speaker binding counts as busy settings, so it holds back outbound jobs as well.
bool settingsBusy(const ActivityFacts& facts) {
    return facts.settingsLoading || facts.settingsSaving || facts.speakerBindingPending;
}

// `own` is left out so that a job does not block itself: with only `summaryLocked` set, summary
// gets false and title gets true. An absent `own` differs from each job, so none is left out. Busy
// settings block in either case.
bool externalActiveExcept(const ActivityFacts& facts, std::optional<OutboundJob> own) {
    return settingsBusy(facts) ||
           std::ranges::any_of(outboundJobs, [&](OutboundJob job) { return job != own && holdsSource(facts, job); });
}

// Nothing is adding to the library or changing it.
bool libraryAtRest(const ActivityFacts& facts) {
    // Audio editing and exports are not covered, so rules that care about them test them
    // separately.
    return !facts.isImporting && !facts.isMutating && !captureActive(facts);
}

bool speakerSourceHeld(const ActivityFacts& facts) {
    return facts.speakerLocked || facts.providerSpeakerNamesLocked;
}

const ActivityFacts::SpeakerModel& speakerModel(const ActivityFacts& facts, bool enhanced) {
    return enhanced ? facts.enhancedSpeakerModel : facts.standardSpeakerModel;
}

// How much of the last recording its live text has still to hear, where that is what holds the next one.
std::string unheardPart(const ActivityFacts& facts) {
    // Follows the order of externalLockReason, where transcription is named before realtime.
    // Without the first test, the unheard time could be attached to a reason that has nothing to
    // do with it.
    if (facts.transcriptionLocked || !facts.realtimeLocked || !facts.realtimeUnheardSeconds)
        return "";
    return fmt::format("，还有 {}录音未转写", TimeFormatting::duration(*facts.realtimeUnheardSeconds));
}

std::string liveCaptureHelp(const ActivityFacts& facts) {
    if (!facts.realtimeReady)
        return facts.speakerBindingPending ? "正在准备实时转写…" : "实时转写未就绪";
    if (const auto reason = externalLockReason(facts))
        return *reason + unheardPart(facts) + "，结束或取消后可开始实时转写";
    if (facts.savedLiveEngine != LiveEngine::onDevice)
        return "确认后开始录音并持续发送音频";
    // Being blocked does not prevent recording. canRecord admits it without live text, and these
    // messages say so.
    const bool blocked = localRealtimeBlocked(facts);
    if (const auto& name = facts.liveModelName)
        return blocked ? *name + " 未安装，本次仅录音" : "使用 " + *name + " 在本机转写";
    return blocked ? "本机语言模型未就绪，本次仅录音；请在“管理本机模型”中检查语言包"
                   : "开始录音并在本机实时转写，音频不发送";
}

} // namespace

bool captureActive(const ActivityFacts& facts) {
    return facts.captureBusy || facts.captureStartPending || facts.savingCapture;
}

bool externalActive(const ActivityFacts& facts) {
    return externalActiveExcept(facts, std::nullopt);
}

// The first match wins, so with both transcription and title locked the text speaks of
// transcription. The branches cover the same facts as externalActive, which is true exactly when a
// reason is returned here; a new job therefore needs a branch too.
std::optional<std::string> externalLockReason(const ActivityFacts& facts) {
    if (facts.transcriptionLocked)
        return facts.transcriptionBusy ? "录后转写进行中" : "录后转写任务尚未结束";
    if (facts.realtimeLocked)
        return "实时转写尚未结束";
    if (facts.postTestBusy || facts.realtimeTestBusy || facts.summaryTestBusy)
        return "连接测试进行中";
    if (holdsSource(facts, OutboundJob::title))
        return "正在生成智能标题";
    if (holdsSource(facts, OutboundJob::summary)) {
        // The lock can remain after the work stops. With `summaryBusy` and `summaryCancelUnsaved`
        // both set and nothing being asked, the text speaks of the unsaved state instead of a
        // running summary.
        const bool running = (facts.summaryBusy && !facts.summaryCancelUnsaved) || facts.summaryAsking;
        return running ? "纪要生成中" : "纪要任务状态尚未保存";
    }
    if (settingsBusy(facts))
        return "正在读取设置";
    return std::nullopt;
}

// Activity of either speaker model locks here, not just that of the selected one. An import or
// another change to the library does not lock by itself.
bool compositionLocked(const ActivityFacts& facts) {
    return facts.editingAudio || captureActive(facts) || externalActive(facts) || facts.isExporting ||
           speakerAdmission(facts).any() || facts.speakerAskPending;
}

// Only transcription depends on the library and the selected audio. A lock already held by `job`
// itself is ignored, while that of any other job refuses it.
bool canConfirm(const ActivityFacts& facts, OutboundJob job) {
    if (job == OutboundJob::transcription && !(libraryAtRest(facts) && !facts.showDeleted && facts.selectedAudioUsable))
        return false;
    return !externalActiveExcept(facts, job);
}

bool canSendSelectedText(const ActivityFacts& facts) {
    return facts.storageAvailable && facts.selectedAudioUsable && !facts.showDeleted && libraryAtRest(facts) &&
           !externalActive(facts);
}

// Outbound jobs and exports do not prevent an import.
bool canImport(const ActivityFacts& facts) {
    return facts.storageAvailable && !facts.editingAudio && libraryAtRest(facts);
}

// Unlike most rules here that need the library, this one allows a running import but waits until
// the library has opened.
bool canExport(const ActivityFacts& facts) {
    return facts.storageAvailable && facts.selectedAudioUsable && !facts.isExporting && !facts.isMutating &&
           !facts.showDeleted && !captureActive(facts) && !facts.libraryOpening;
}

bool canExportSpeakers(const ActivityFacts& facts) {
    return canExport(facts) && facts.analysedRecordingID == facts.selectedID && !facts.speakerLocked;
}

bool canMutateSelection(const ActivityFacts& facts) {
    return facts.storageAvailable && facts.selectionVisible && libraryAtRest(facts);
}

// The common base of canManageRecordings, canEditAudio and, through the former, canManageAllTrash.
// A condition added here tightens all of them, whereas canMutateSelection has its own shorter
// list.
bool canChangeLibrary(const ActivityFacts& facts) {
    return facts.storageAvailable && libraryAtRest(facts) && !facts.editingAudio && !externalActive(facts) &&
           !facts.isExporting && !speakerSourceHeld(facts) && !facts.speakerAskPending;
}

bool canManageRecordings(const ActivityFacts& facts) {
    return canChangeLibrary(facts) && !facts.agentShareBusy && !facts.importingMemos;
}

bool canManageAllTrash(const ActivityFacts& facts) {
    return facts.showDeleted && facts.wholeTrashListed && canManageRecordings(facts);
}

bool canEditAudio(const ActivityFacts& facts) {
    return canChangeLibrary(facts) && !facts.showDeleted && facts.selectedAudioUsable;
}

bool canChooseCaptureSource(const ActivityFacts& facts) {
    return !captureActive(facts) && !facts.realtimeLocked;
}

bool canRecord(const ActivityFacts& facts) {
    if (!facts.storageAvailable || facts.editingAudio || !libraryAtRest(facts) || !facts.settingsReady)
        return false;
    // Until then a recording may or may not have its live text.
    if (localSpeechUnread(facts))
        return false;
    // Recording without live text sends nothing, so it skips the engine and outbound checks. With
    // an on-device model that is not installed, recording is admitted even while a summary holds
    // its lock; once the model is installed, that same lock refuses it.
    if (!facts.liveChosen || localRealtimeBlocked(facts))
        return true;
    // A cloud engine also needs its credential allowed, and `none` is never usable.
    const bool engineUsable = facts.savedLiveEngine == LiveEngine::onDevice ||
                              (facts.savedLiveEngine == LiveEngine::cloud && facts.liveCredentialAllowed);
    return facts.realtimeReady && engineUsable && !externalActive(facts);
}

// Facts read for configuration 2 say nothing about configuration 3, so they count as unread until
// the two numbers match.
bool localSpeechUnread(const ActivityFacts& facts) {
    return facts.liveChosen && facts.savedLiveEngine == LiveEngine::onDevice &&
           facts.speechFactsGeneration != facts.liveSettingsGeneration;
}

// False while the facts are unread, which means not known to be blocked. That is why canRecord
// tests localSpeechUnread first.
bool localRealtimeBlocked(const ActivityFacts& facts) {
    if (!facts.liveChosen || facts.savedLiveEngine != LiveEngine::onDevice || localSpeechUnread(facts))
        return false;
    // A named model is judged only by its installation; the system recognizer's state matters only
    // when no model is named.
    if (facts.liveModelName)
        return !facts.liveModelInstalled;
    return !facts.systemSpeechAvailable || facts.systemSpeechAssetsMissing;
}

// Names the first obstacle in this order. `sourceLabel` appears only in the text for recording
// without live transcription.
std::string captureAvailabilityHelp(const ActivityFacts& facts, std::string_view sourceLabel) {
    if (!facts.storageAvailable)
        return "资料库未就绪";
    if (!facts.settingsReady)
        return facts.settingsLoading ? "正在读取设置…" : "设置未就绪";
    if (facts.editingAudio)
        return "正在编辑音频，完成后可录音";
    if (facts.isImporting)
        return "正在导入音频，完成后可录音";
    if (facts.isMutating)
        return "正在更新资料库，请稍候";
    return facts.liveChosen ? liveCaptureHelp(facts) : fmt::format("开始{}录音", sourceLabel);
}

// Selecting a recording during capture leaves the live detail, but saving brings it back whatever
// is selected.
bool showsLiveDetail(const ActivityFacts& facts) {
    return captureActive(facts) && (facts.savingCapture || !facts.selectedID);
}

SpeakerAdmission speakerAdmission(const ActivityFacts& facts) {
    return {.sourceHeld = speakerSourceHeld(facts),
            .modelBusy = facts.standardSpeakerModel.busy || facts.enhancedSpeakerModel.busy,
            .settingsBusy = settingsBusy(facts)};
}

// Narrower than speakerAdmission: only the named model counts, and of the settings only the
// pending binding. While the enhanced model is busy, the standard one still has `modelBusy` false
// here.
SpeakerAdmission speakerAdmissionFor(const ActivityFacts& facts, bool enhanced) {
    return {.sourceHeld = speakerSourceHeld(facts),
            .modelBusy = speakerModel(facts, enhanced).busy,
            .settingsBusy = facts.speakerBindingPending};
}

bool selectedSpeakerModelReady(const ActivityFacts& facts) {
    return speakerModel(facts, facts.usesEnhancedModel).ready;
}

// Exactly 3600 seconds still fits the standard model and 3601 does not. With the enhanced model in
// use the answer is false for any length.
bool needsLongSpeakerModel(const ActivityFacts& facts) {
    return !facts.usesEnhancedModel && facts.selectedDuration > standardSpeakerModelSeconds;
}

bool canManageSpeakerModel(const ActivityFacts& facts, bool enhanced) {
    auto modelInUse = facts.activeEnhanced;
    // A pending question has no running analysis yet, so the model it would use is reserved here.
    if (!modelInUse && facts.speakerAskPending)
        modelInUse = facts.usesEnhancedModel;
    const auto admission = speakerAdmissionFor(facts, enhanced);
    // An absent `modelInUse` differs from both true and false, so neither model is then held.
    // While an analysis runs on the standard model, only the enhanced one can be managed;
    // `sourceHeld` is left out so that this stays possible.
    return !admission.modelBusy && !admission.settingsBusy && modelInUse != enhanced;
}

// Checks the model being switched to, so a busy current model does not prevent the change.
bool canSwitchSpeakerModel(const ActivityFacts& facts) {
    return facts.speakerReady && !facts.speakerAskPending &&
           !speakerAdmissionFor(facts, !facts.usesEnhancedModel).any();
}

// Needs the selected model to be ready and able to take the recording's length. Outbound jobs
// alone do not prevent an analysis, since only capture, editing and library changes are tested
// beside the speaker facts.
bool canAnalyzeSpeakers(const ActivityFacts& facts) {
    const auto admission = speakerAdmissionFor(facts, facts.usesEnhancedModel);
    return facts.speakerReady && selectedSpeakerModelReady(facts) && !needsLongSpeakerModel(facts) &&
           !admission.sourceHeld && !admission.modelBusy && !facts.speakerAskPending && !facts.showDeleted &&
           facts.selectedAudioUsable && !facts.isMutating && !facts.editingAudio && !captureActive(facts);
}

// Captures, imports and outbound jobs do not stand in the way here.
bool canNameProviderSpeakers(const ActivityFacts& facts) {
    return facts.storageAvailable && !facts.showDeleted && !facts.isMutating && !facts.isExporting &&
           !facts.speakerBindingPending && !facts.speakerLocked;
}

} // namespace orvane
