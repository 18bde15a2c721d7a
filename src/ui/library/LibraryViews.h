#pragma once

namespace orvane {

class AudioImport;
class RecordingActions;
struct Workbench;

// The pages without a recording, the header of one, the menus, and the confirmations and undo of deleting.
void installLibraryViews(Workbench& workbench, RecordingActions& actions);

// Every way to import: the commands, the sidebar's menu, the tile and the drop sheet; and the progress.
void installImportViews(Workbench& workbench, AudioImport& audioImport);

} // namespace orvane
