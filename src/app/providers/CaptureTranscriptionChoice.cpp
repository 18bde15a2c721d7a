/*
 * Switches how new recordings are transcribed, which can take two writes: the provider
 * configuration that the choice needs, then the recording mode. select() refuses what allows()
 * rules out, has draftFor() work out the configuration change, and hands both to the coroutine
 * apply(). The future yields true once the choice is in force and false when it was refused or a
 * write failed.
 */
#include "app/providers/CaptureTranscriptionChoice.h"

#include "app/FailureCause.h"
#include "base/Log.h"
#include "base/ResolvedFuture.h"

namespace orvane {

namespace {

using enum CaptureTranscription;

// Local and cloud share the realtime mode, so changing between them shows only in the engine of
// the saved configuration.
RecordingMode modeOf(CaptureTranscription choice) {
    return choice == audioOnly ? RecordingMode::audioOnly
           : choice == post    ? RecordingMode::postRecording
                               : RecordingMode::realtime;
}

} // namespace

std::string captureChoiceFailureLabel(bool savingDraft, RecordingMode mode, const std::exception& error) {
    if (savingDraft)
        return withLibraryCause(mode == RecordingMode::postRecording ? "本机录后转写设置未保存" : "实时引擎未切换",
                                error);
    if (const auto cause = libraryCauseTextOf(error))
        return "转写方式未保存，" + *cause;
    return "转写方式未保存，请先配置对应模型";
}

CaptureTranscriptionChoice::CaptureTranscriptionChoice(const AppContext& context,
                                                       const ProviderSettingsController& settings)
    : executor_(context.executor), settings_(settings), providers_(settings.providers()) {}

bool CaptureTranscriptionChoice::allows(CaptureTranscription choice) const {
    const auto& saved = providers_.saved();
    if (choice == cloud)
        return saved.cloudRealtimeAvailable();
    // The on-device model counts only while the transcription settings have no unsaved changes; a
    // saved post capability counts regardless.
    if (choice == post)
        return saved.capabilities().post ||
               (saved.initialLocalPost() && !settings_.draft(ProviderPurpose::transcription).isDirty());
    return saved.ready;
}

Future<bool> CaptureTranscriptionChoice::select(CaptureTranscription choice, const std::string& localLocale) {
    if (!providers_.canWrite() || !allows(choice))
        return resolvedFuture(false);
    auto draft = draftFor(choice, localLocale);
    // Nothing to save and the mode already matches: succeeds without starting a write.
    if (!draft && providers_.saved().recordingMode == modeOf(choice))
        return resolvedFuture(true);
    // Saving this draft would change the realtime configuration beneath the user's unsaved edits.
    // A change of mode alone has no draft and goes ahead.
    if (draft && choice != post && settings_.draft(ProviderPurpose::realtime).isDirty()) {
        providers_.setNotice(SettingsNotice::failure("实时转写设置有未保存的修改"));
        return resolvedFuture(false);
    }
    return spawn(executor_, apply(std::move(draft), modeOf(choice), providers_.beginWrite())).result();
}

// Nothing when the saved configurations already serve the choice.
std::optional<ProviderDraft> CaptureTranscriptionChoice::draftFor(CaptureTranscription choice,
                                                                  const std::string& localLocale) const {
    const auto& saved = providers_.saved();
    ProviderDraft draft(saved[choice == post ? ProviderPurpose::transcription : ProviderPurpose::realtime]);
    auto& fields = draft.fields;
    if (const auto model = saved.initialLocalPost(); choice == post && model)
        fields.localPost = model;
    if (choice == cloud)
        fields.realtimeEngine = RealtimeEngineKind::alibabaCloud;
    if (choice == local) {
        fields.realtimeEngine = RealtimeEngineKind::systemSpeech;
        // A locale that is already saved wins; localLocale only fills an empty one.
        fields.realtimeLocale = fields.realtimeLocale.value_or(localLocale);
    }
    return draft.isDirty() ? std::optional(std::move(draft)) : std::nullopt;
}

// The unnamed ScopeExit from beginWrite() lives as long as the coroutine's frame, so it covers
// both writes and runs after success and failure alike.
Task<bool> CaptureTranscriptionChoice::apply(std::optional<ProviderDraft> draft, RecordingMode mode, ScopeExit) {
    bool savingDraft = draft.has_value();
    try {
        if (draft)
            co_await providers_.save(*draft);
        // From here a failure concerns the mode, and the label has to say so. A configuration
        // saved above is not rolled back.
        savingDraft = false;
        if (providers_.saved().recordingMode != mode) {
            co_await providers_.setRecordingMode(mode);
            providers_.setNotice(std::nullopt);
        }
        co_return true;
    } catch (const std::exception& error) {
        logWarning("providers", "choice not saved: {}", error.what());
        providers_.setNotice(SettingsNotice::failure(captureChoiceFailureLabel(savingDraft, mode, error)));
        co_return false;
    }
}

} // namespace orvane
