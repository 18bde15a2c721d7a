#pragma once

#include "app/capture/CaptureFlow.h"
#include "app/providers/CaptureTranscriptionChoice.h"

namespace orvane {

struct Workbench;

// What the controls of recording read and act on.
struct CaptureModels {
    CaptureFlow& flow;
    CaptureTranscriptionChoice& transcription;
    ProviderSettingsController& settings;
};

// The record button and its menus, the running capture's card and page, the source picker and the tray icon.
void installCaptureViews(Workbench& workbench, const CaptureModels& models);

} // namespace orvane
