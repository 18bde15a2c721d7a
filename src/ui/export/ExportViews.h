#pragma once

namespace orvane {

class AudioEditing;
class ExportFlow;
class PlaybackController;
class SelectionAudio;
class SpeakerController;
struct Workbench;

// The export menu and commands, the save dialog and the progress banner. The menu also offers the speaker
// annotations of the analysis that `speaker` shows.
void installExportViews(Workbench& workbench, ExportFlow& exports, const SpeakerController& speaker);
// The editor, and the ways to open it.
void installEditorViews(Workbench& workbench, AudioEditing& editing, const SelectionAudio& audio,
                        PlaybackController& playback);

} // namespace orvane
