#pragma once

namespace orvane {

class AudioEditing;
class ExportFlow;
class PlaybackController;
class SelectionAudio;
struct Workbench;

// The export menu and commands, the save dialog and the progress banner.
void installExportViews(Workbench& workbench, ExportFlow& exports);
// The editor, and the ways to open it.
void installEditorViews(Workbench& workbench, AudioEditing& editing, const SelectionAudio& audio,
                        PlaybackController& playback);

} // namespace orvane
