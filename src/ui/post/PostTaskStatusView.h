#pragma once

#include "ui/kit/Surfaces.h"

namespace orvane {

class Button;
class Label;
class PostRequests;
class RecordingDetail;
class Spinner;
class SymbolView;

// The banner of a recording's transcription job: its progress or how it stopped, and the ways to go on or give up.
// It follows its state by itself; whoever places it decides when it is shown.
class PostTaskStatusView : public StatusBanner {
public:
    PostTaskStatusView(const RecordingDetail& detail, PostRequests& requests);

private:
    void refresh();

    const RecordingDetail& detail_;
    PostRequests& requests_;
    QWidget* progress_;
    Spinner* spinner_;
    SymbolView* mark_;
    Label* title_;
    Label* saved_;
    QWidget* outcome_;
    Button* retry_;
    Button* cancel_;
};

} // namespace orvane
