/*
 * Shows the state of the running capture with its pause and finish controls, and brings the
 * keyboard focus to the finish control when a start asked for it. Each change of the flow runs
 * refresh(), which fills the labels, feeds the waveform and ends in refreshButtons(). The focus
 * request is a property of the window, so the cards in that window share it: the first one that
 * meets the conditions uses it up. Both showEvent() and refreshButtons() try to take it, because
 * either may come last.
 */
#include "ui/capture/RealtimeLiveTransportView.h"

#include "app/capture/CaptureFlow.h"
#include "app/capture/CaptureTexts.h"
#include "core/library/TimeFormatting.h"
#include "ui/capture/CaptureMenus.h"
#include "ui/capture/LiveWaveform.h"
#include "ui/kit/Kit.h"

namespace orvane {
namespace {

constexpr TextStyle warningStyle{11, QFont::Medium};
constexpr Tone pauseFill{0x140B1220, 0x14F4F6F9};
constexpr Tone finishFill = Tone::rgb(0xD1293B, 0xD1293B);
// On the window, from focusOnceRecording() until a card takes it up: the control that had the focus then.
constexpr auto focusAtStartProperty = "focusAtRecordingStart";

} // namespace

// A rounded button that paints itself; QAbstractButton supplies the clicks, the keys and the
// disabled state.
class RealtimeLiveTransportView::Capsule : public QAbstractButton {
public:
    Capsule(Tone fill, Tone ink, Action action) : fill_(fill), ink_(ink) {
        // Makes Qt repaint when the pointer enters or leaves, which the hover wash in paintEvent()
        // depends on.
        setAttribute(Qt::WA_Hover);
        // The Tab key reaches the button, but a click does not move the focus to it.
        setFocusPolicy(Qt::TabFocus);
        setFixedHeight(38);
        setFont(type::headline.font());
        connect(this, &QAbstractButton::clicked, this, std::move(action));
    }

    // Storing the symbol repaints nothing, and setText() repaints only when the text differs. A
    // new symbol therefore has to come with a new text, as 继续 and 暂停 do for the pause control.
    void setContent(std::string_view symbol, const UiText& text) {
        symbol_ = symbol;
        setText(text);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        WidgetPainter painter(this);
        fillRounded(painter, rect(), fullyRound, fill_.color());
        fillRounded(painter, rect(), fullyRound, tone::ink.color(washOpacity(isDown(), isEnabled() && underMouse())));
        if (hasKeyboardFocus(this))
            drawFocusRing(painter, rect(), fullyRound);
        const int symbolWidth = symbolExtent(12);
        // Centres symbol, gap and text as one group. With a width of 140, a symbol of 14 and a
        // text of 30, left is (140 - 14 - 6 - 30) / 2 = 45, and the text starts at 65.
        const int left = (width() - symbolWidth - 6 - fontMetrics().horizontalAdvance(text())) / 2;
        drawSymbol(painter, symbol_, QRect(left, 0, symbolWidth, height()), 12, ink_.color());
        painter.setPen(ink_.color());
        painter.drawText(rect().adjusted(left + symbolWidth + 6, 0, 0, 0), Qt::AlignVCenter, text());
    }

private:
    const Tone fill_;
    const Tone ink_;
    std::string symbol_;
};

// The actions of the buttons hold `flow` by reference, as flow_ does, so it has to outlive the
// card.
RealtimeLiveTransportView::RealtimeLiveTransportView(CaptureFlow& flow, Condition placed)
    : Card(nullptr, tone::accentWash),
      flow_(flow),
      placed_(std::move(placed)),
      status_((new Label({}, {12.5, QFont::Medium}))->lines(1)),
      elapsed_(new Label({}, {17, QFont::DemiBold})),
      space_((new Label({}, warningStyle, tone::danger))->symbol("externaldrive.badge.exclamationmark")),
      quiet_((new Label({}, warningStyle))->symbol("moon.zzz")),
      microphone_(caption()->symbol("mic.badge.xmark")),
      waveform_(new RealtimeLiveWaveformSurface),
      pause_(new Capsule(pauseFill, tone::ink, [&flow] { flow.toggleCapturePause(); })),
      finish_(new Capsule(finishFill, tone::onTint, [&flow] { flow.stopCapture(); })) {
    setAccessibleName("实时录音控制");
    auto* keep = new Button("继续录音", [&flow] { flow.controller().keepRecording(); });
    keep->textStyle(warningStyle)->tip("到时会自动停止并保存。点此重新开始计时，不停止本场录音");
    // One box for the notice and its button, so that refresh() shows or hides them together.
    quietBlock_ = box(column(6, {quiet_, leading(keep)}));
    auto* state =
        column(10, {row(6, {status_, stretch, elapsed_}), space_, quietBlock_, microphone_, waveform_}, padding(6, 0));
    setLayout(column(10, {state, row(8, {grow(pause_), grow(finish_)})}, padding(12)));
    // They take the place of the record button, and a hurried second click on that must neither pause nor stop.
    refuseClicksMeantForAnother(pause_);
    refuseClicksMeantForAnother(finish_);
    observe(this, {&flow}, [this] { refresh(); });
}

void RealtimeLiveTransportView::focusOnceRecording(QWidget& window) {
    // The QPointer turns null if that control is destroyed before the recording begins, so the
    // later comparison never meets a dangling pointer. A new call replaces a request that is still
    // waiting.
    window.setProperty(focusAtStartProperty, QVariant::fromValue(QPointer(window.focusWidget())));
}

QWidget* RealtimeLiveTransportView::finishButton() const {
    return finish_;
}

void RealtimeLiveTransportView::showEvent(QShowEvent* event) {
    Card::showEvent(event);
    // The last change of the flow may have come while the card was hidden, and then no refresh
    // would follow to take the focus.
    takeRequestedFocus();
}

// The card shows, and its finish control is enabled and named, at changes that may come in either order.
void RealtimeLiveTransportView::takeRequestedFocus() {
    QWidget* window = this->window();
    const QVariant request = window->property(focusAtStartProperty);
    const bool recording = flow_.controller().snapshot().status == CaptureStatus::recording;
    // Returning here leaves the request on the window, for a later change or for another card.
    if (!request.isValid() || !isVisible() || (placed_ && !placed_()) || flow_.isPreparing() || !recording ||
        !finish_->isEnabled())
        return;
    // An invalid value removes the property. It goes before the focus is compared, so a request is
    // used up even where the user has moved on, and cannot pull the focus away later.
    window->setProperty(focusAtStartProperty, {});
    // Where the start disabled that control for a moment, the window holds the focus for it. Given as by a key, the
    // control shows its ring and takes Space, which would otherwise play the selected recording.
    const QWidget* focused = window->focusWidget();
    if (focused == request.value<QPointer<QWidget>>() || focused == window)
        finish_->setFocus(Qt::ShortcutFocusReason);
}

void RealtimeLiveTransportView::refresh() {
    const CaptureController& controller = flow_.controller();
    // Until the new capture begins, the controller still shows the last one.
    const CaptureSnapshot snapshot = flow_.isPreparing() ? CaptureSnapshot() : controller.snapshot();
    // False while saving, though the status may still be recording: the label loses its red tone,
    // and the waveform takes no more samples and turns to its idle colour.
    const bool recording = snapshot.status == CaptureStatus::recording && !flow_.savingCapture();
    status_->symbol(recording                                  ? "record.circle"
                    : snapshot.status == CaptureStatus::paused ? "pause.circle"
                                                               : "waveform");
    status_->setText(flow_.captureStatus());
    status_->setTone(recording ? tone::danger : tone::secondaryInk);
    elapsed_->setText(TimeFormatting::timestamp(snapshot.duration()));
    space_->showText(spaceNotice(snapshot));
    quiet_->setText(controller.quietNotice());
    quietBlock_->setVisible(controller.quietNotice().has_value());
    microphone_->showText(microphoneNotice(snapshot));
    waveform_->follow(snapshot, recording);
    refreshButtons();
}

void RealtimeLiveTransportView::refreshButtons() {
    // Read from the controller directly, not from the blank snapshot that refresh() uses while
    // preparing.
    const bool paused = flow_.controller().snapshot().status == CaptureStatus::paused;
    pause_->setContent(paused ? "play.fill" : "pause.fill", paused ? "继续" : "暂停");
    setTip(pause_, pauseCommandText(flow_));
    setEnabledKeepingFocus(pause_, flow_.canPauseCapture());

    const bool preparing = flow_.isPreparing();
    // Both names belong to the same action, stopCapture(); only the wording depends on whether the
    // recording has begun.
    finish_->setContent("stop.fill", preparing ? "取消" : "完成");
    // The visible text is short, so a screen reader is given the full name of what would be
    // cancelled or finished.
    finish_->setAccessibleName(preparing ? "取消录音" : "完成录音");
    setTip(finish_, preparing ? "取消录音" : "完成并保存录音");
    setEnabledKeepingFocus(finish_, flow_.canStopCapture());
    // Has to come after the finish control is enabled and named: takeRequestedFocus() gives
    // nothing to a disabled control, and a screen reader reads the name when the focus arrives.
    takeRequestedFocus();
}

} // namespace orvane
