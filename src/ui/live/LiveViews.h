#pragma once

namespace orvane {

class CaptureFlow;
class RealtimeController;
struct Workbench;

// Live transcription in the main window: its consent, its text, its command and the sidebar's way back to it.
void installLiveViews(Workbench& workbench, RealtimeController& realtime, const CaptureFlow& capture);

} // namespace orvane
