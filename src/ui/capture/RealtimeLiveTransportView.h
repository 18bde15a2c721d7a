#pragma once

#include "ui/kit/Surfaces.h"

namespace orvane {

class CaptureFlow;
class Label;
class RealtimeLiveWaveformSurface;

// The card of a recording in progress: its state and length, its notices and level, pause and finish.
class RealtimeLiveTransportView : public Card {
public:
    explicit RealtimeLiveTransportView(CaptureFlow& flow);

private:
    class Capsule;

    void refresh();
    void refreshButtons();

    CaptureFlow& flow_;
    Label* status_;
    Label* elapsed_;
    Label* space_;
    Label* quiet_;
    QWidget* quietBlock_;
    Label* microphone_;
    RealtimeLiveWaveformSurface* waveform_;
    Capsule* pause_;
    Capsule* finish_;
};

} // namespace orvane
