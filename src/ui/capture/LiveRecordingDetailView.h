#pragma once

#include <QWidget>

namespace orvane {

class CaptureFlow;
struct Workbench;

// The detail pane's page for the recording in progress: its title and status row, around the slots liveTools and
// livePages. Where no transcript is shown, it says what the capture is doing.
class LiveRecordingDetailView : public QWidget {
public:
    LiveRecordingDetailView(Workbench& workbench, CaptureFlow& flow);
};

} // namespace orvane
