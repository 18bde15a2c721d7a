/*
 * Draws the kit's passive indicators: symbols, progress as a ring or a bar, a word in a capsule
 * and the placeholder of an empty pane. The two animated widgets keep no frame state: each paint
 * works out the position from the monotonic clock and starts a timer, whose event stops it and
 * asks for the next paint. The chain therefore ends by itself when a widget is no longer painted,
 * and a late frame skips ahead without slowing the motion.
 */
#include "ui/kit/Indicators.h"

#include "ui/kit/Layouts.h"
#include "ui/kit/Painting.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

#include <QDeadlineTimer>
#include <QTimerEvent>

namespace orvane {

SymbolView::SymbolView(std::string_view name, double size, Tone tone) : name_(name), size_(size), tone_(tone) {
    setFixedSize(symbolExtent(size), symbolExtent(size));
}

void SymbolView::setSymbol(std::string_view name) {
    if (std::exchange(name_, name) != name)
        update();
}

void SymbolView::setTone(Tone tone) {
    if (std::exchange(tone_, tone) != tone)
        update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    WidgetPainter painter(this);
    drawSymbol(painter, name_, rect(), size_, tone_.color());
}

Spinner::Spinner(int size) {
    setFixedSize(size, size);
}

void Spinner::setFraction(std::optional<double> fraction) {
    if (std::exchange(fraction_, fraction) != fraction)
        update();
}

void Spinner::paintEvent(QPaintEvent*) {
    constexpr int fullCircle = 360 * 16;
    constexpr int turnMilliseconds = 900;
    constexpr int frameMilliseconds = 33;
    // With a fraction given, or with motion reduced, the arc starts at the top and no further
    // frame is scheduled.
    const bool turning = !fraction_ && !theme().reduceMotion();
    const auto now = QDeadlineTimer::current().deadline();
    const double start = turning ? double(now % turnMilliseconds) / turnMilliseconds : 0;
    // The lower bound leaves a dot to see at fraction 0; without a fraction the arc is 30% of the
    // ring.
    const double length = std::clamp(fraction_.value_or(0.3), 0.02, 1.0);

    WidgetPainter painter(this);
    const double line = std::max(1.6, width() / 9.0);
    // A pen draws half its width outside the path, so the inset keeps the stroke from being cut
    // off at the widget's edge.
    const QRectF ring = QRectF(rect()).adjusted(line, line, -line, -line);
    painter.setPen(QPen(tone::ink.color(0.12), line));
    painter.drawEllipse(ring);
    painter.setPen(QPen(tone::accent.color(), line, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock, so 0.25 of a
    // turn is the top and a negative length runs clockwise. A fraction of 0.5 starts at 1440 and
    // spans -2880, down the right side to the bottom. While turning, 225 ms into a turn `start` is
    // 0.25 and the arc begins at three o'clock.
    painter.drawArc(ring, int((0.25 - start) * fullCircle), int(-length * fullCircle));
    if (turning)
        nextFrame_.start(frameMilliseconds, this);
}

void Spinner::timerEvent(QTimerEvent*) {
    // A QBasicTimer repeats until stopped; the next paint starts it again if it is still needed.
    nextFrame_.stop();
    update();
}

ProgressBar::ProgressBar(const UiText& name) {
    setAccessibleName(name);
    setTextVisible(false);
    setRange(0, 1000);
    setFixedHeight(10);
}

void ProgressBar::setFraction(double fraction) {
    // The range of 1000 steps turns 0.4567 into 457. Negative values and NaN fail the comparison
    // and give 0, and anything above 1 gives the maximum. In the empty range the maximum is 0, so
    // the value stays 0 and the band goes on sweeping.
    setValue(fraction > 0 ? qRound(std::min(fraction, 1.0) * maximum()) : 0);
}

void ProgressBar::paintEvent(QPaintEvent* event) {
    if (minimum() < maximum()) {
        // A frame may still be pending from the time when the range was empty.
        nextFrame_.stop();
        QProgressBar::paintEvent(event);
    } else {
        paintSweep();
    }
}

void ProgressBar::paintSweep() {
    constexpr int sweepMilliseconds = 1400;
    constexpr int frameMilliseconds = 33;
    constexpr double bandShare = 0.3;
    WidgetPainter painter(this);
    // At the fixed height of 10 the integer centre is 4, so the track runs from 2 to 8, with equal
    // space above and below.
    QRectF track(0, rect().center().y() - 2, width(), 6);
    fillRounded(painter, track, fullyRound, tone::ink.color(0.1));
    if (theme().reduceMotion()) {
        fillRounded(painter, track, fullyRound, tone::controlTint.color(0.35));
        return;
    }
    // The band enters at the left edge and leaves at the right, clipped to the track.
    const double phase = double(QDeadlineTimer::current().deadline() % sweepMilliseconds) / sweepMilliseconds;
    const double band = track.width() * bandShare;
    // On a track 200 wide the band is 60 wide: phase 0 puts it at -60, just outside, and phase 0.5
    // at 70.
    const double left = -band + phase * (track.width() + band);
    const QRectF sweep = QRectF(track.left() + left, track.top(), band, track.height()) & track;
    if (!sweep.isEmpty())
        fillRounded(painter, sweep, fullyRound, tone::controlTint.color());
    // Started even when no part of the band was visible, or the sweep would end there.
    nextFrame_.start(frameMilliseconds, this);
}

void ProgressBar::timerEvent(QTimerEvent* event) {
    // QProgressBar may run timers of its own, so other ids go on to it.
    if (event->timerId() != nextFrame_.timerId())
        return QProgressBar::timerEvent(event);
    nextFrame_.stop();
    update();
}

Badge::Badge(const UiText& text, Tone tone) : Label(text, type::caption, tone), tint_(tone) {
    lines(1);
    setContentsMargins(padding(8, 2));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Badge::setTone(Tone tone) {
    tint_ = tone;
    // The label's own tone is kept equal to tint_, so the repaint that it requests on a change
    // covers the capsule too.
    Label::setTone(tone);
}

void Badge::paintEvent(QPaintEvent* event) {
    {
        // The block ends this painter before Label::paintEvent() opens its own: a widget can have
        // only one active painter. The capsule comes first so that the text lies on it.
        WidgetPainter painter(this);
        fillRounded(painter, rect(), fullyRound, tint_.color(0.12));
    }
    Label::paintEvent(event);
}

EmptyDetail::EmptyDetail(std::string_view symbol, const UiText& title, const UiText& subtitle)
    : symbol_(new SymbolView(symbol, 30, tone::accent)),
      title_((new Label({}, {16, QFont::Medium}))->centered()),
      subtitle_((new Label({}, type::body, tone::secondaryInk))->centered()) {
    setLayout(column(12, {stretch, centered(symbol_), title_, subtitle_, stretch}, padding(28)));
    setContent(symbol, title, subtitle);
}

void EmptyDetail::setContent(std::string_view symbol, const UiText& title, const UiText& subtitle) {
    symbol_->setSymbol(symbol);
    title_->setText(title);
    subtitle_->showText(subtitle);
}

void EmptyDetail::addControl(QWidget* control) {
    auto* items = static_cast<QBoxLayout*>(layout());
    // The last item is the closing stretch, so each control goes in just before it, below those
    // added earlier, and the group stays centred.
    items->insertWidget(items->count() - 1, control, 0, Qt::AlignHCenter);
}

} // namespace orvane
