#pragma once

#include "ui/kit/Surfaces.h"
#include "ui/kit/Widgets.h"

namespace orvane {

class CaptureFlow;
class Label;
class RealtimeLiveWaveformSurface;

// The card of a recording in progress: its state and length, its notices and level, pause and finish.
class RealtimeLiveTransportView : public Card {
public:
    // Where `placed` is given, the card takes the focus that a start asked for only while it holds, as the sidebar's
    // card does only while the sidebar is shown, and not while it slides away.
    explicit RealtimeLiveTransportView(CaptureFlow& flow, Condition placed = {});

    // For a start that leaves no control to hand the focus on, as Ctrl+N does: once the recording has begun, the
    // finish control of the card that shows takes the focus from where it was, so that a screen reader hears that it
    // records and the keys go on where it is finished. Not where the focus has moved meanwhile.
    static void focusOnceRecording(QWidget& window);

    // 完成录音, or 取消录音 until the recording begins.
    QWidget* finishButton() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    class Capsule;

    void takeRequestedFocus();

    void refresh();
    void refreshButtons();

    CaptureFlow& flow_;
    const Condition placed_;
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
