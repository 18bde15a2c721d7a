#pragma once

// The sections that the settings window has of its own. Each function fills the places of one page.
namespace orvane {

class CaptureTranscriptionChoice;
class KeyLocator;
class ProviderSettingsController;
struct Workbench;

// It also applies the chosen appearance, whether or not the window is open.
void installGeneralSettings(Workbench& workbench);
void installRecordingSettings(Workbench& workbench, ProviderSettingsController& settings,
                              CaptureTranscriptionChoice& transcription);
void installPrivacySettings(Workbench& workbench, ProviderSettingsController& settings, KeyLocator& keyLocator);

} // namespace orvane
