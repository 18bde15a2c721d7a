#pragma once

#include "ui/capture/CaptureViews.h"
#include "ui/kit/Menus.h"

namespace orvane {

// How one way of transcribing is presented.
struct TranscriptionWords {
    std::string_view name;
    std::string_view shortName;
    std::string_view symbol;
    std::string_view detail;
    // In place of the detail while the way cannot be chosen.
    std::string_view refusal;
};

const TranscriptionWords& wordsFor(CaptureTranscription way);
std::string_view symbolOf(CaptureSourceMode mode);

void addSourceChoices(QMenu& menu, CaptureFlow& flow);
// With `details`, each way has a second line.
void addTranscriptionChoices(QMenu& menu, const Workbench& workbench, const CaptureModels& models, bool details);
std::string_view pauseCommandText(const CaptureFlow& flow);

// The menu "录音".
void addCaptureCommands(Workbench& workbench, const CaptureModels& models);

} // namespace orvane
