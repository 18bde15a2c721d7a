#pragma once

#include "app/providers/ProviderSettingsController.h"

namespace orvane {

// The one control that says how new recordings are transcribed. Watch the settings controller for its changes.
class CaptureTranscriptionChoice {
public:
    CaptureTranscriptionChoice(const AppContext& context, const ProviderSettingsController& settings);

    CaptureTranscription current() const { return providers_.saved().captureTranscription(); }
    bool allows(CaptureTranscription choice) const;

    // Saves what the choice needs and then the recording mode, and says whether the choice now holds. A failure sets
    // the settings' notice. `localLocale` is used for on-device live transcription where none has been chosen yet.
    Future<bool> select(CaptureTranscription choice, const std::string& localLocale);

private:
    std::optional<ProviderDraft> draftFor(CaptureTranscription choice, const std::string& localLocale) const;
    Task<bool> apply(std::optional<ProviderDraft> draft, RecordingMode mode, ScopeExit writing);

    const ExecutorPtr executor_;
    const ProviderSettingsController& settings_;
    ProviderSettings& providers_;
};

// What a choice that failed says: its own words, then the cause where the library as a whole could not be changed.
// Only a mode that the saved models cannot serve blames the model. `savingDraft` where the configuration that the
// choice needs was being saved, before the mode.
std::string captureChoiceFailureLabel(bool savingDraft, RecordingMode mode, const std::exception& error);

} // namespace orvane
