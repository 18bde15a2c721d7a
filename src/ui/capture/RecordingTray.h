#pragma once

namespace orvane {

class CaptureFlow;
struct Workbench;

// Keeps a recording within reach when the main window closes. One that is to continue gets a tray icon with a menu;
// where there is no tray, the window is minimised instead. One that cannot be saved brings the window back.
void installRecordingTray(Workbench& workbench, CaptureFlow& flow);

} // namespace orvane
