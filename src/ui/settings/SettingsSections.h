#pragma once

// The sections that the settings window has of its own. Each function fills the places of one page.
namespace orvane {

class CaptureFlow;
class CaptureRemnantList;
class CaptureTranscriptionChoice;
class UnresolvedImportList;
class KeyLocator;
class MicrophoneAccess;
class ProviderSettingsController;
struct Workbench;

// It also applies the chosen appearance, whether or not the window is open.
void installGeneralSettings(Workbench& workbench, const CaptureFlow& capture);
void installRecordingSettings(Workbench& workbench, ProviderSettingsController& settings,
                              CaptureTranscriptionChoice& transcription, CaptureFlow& capture);
void installPrivacySettings(Workbench& workbench, ProviderSettingsController& settings, KeyLocator& keyLocator,
                            MicrophoneAccess& microphone, CaptureRemnantList& remnants, UnresolvedImportList& imports);

} // namespace orvane
