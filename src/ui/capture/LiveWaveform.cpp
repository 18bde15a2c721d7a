/*
 * Turns the peaks of a capture into bars that move left from a line at the right edge. follow()
 * adds a sample when the capture has grown and asks for a repaint. While the newest bar still
 * slides, paintEvent() starts a timer for one more frame, and timerEvent() stops it and repaints,
 * so the animation ends by itself when no sample follows.
 */
#include "ui/capture/LiveWaveform.h"

#include "ui/kit/Painting.h"
#include "ui/kit/Theme.h"

#include <cmath>

namespace orvane {
namespace {

// At 6 pixels a slot this fills about 3072 pixels; beyond that, paintEvent() draws resting dots.
constexpr std::size_t historyLength = 512;
constexpr double slot = 6;
constexpr double sampleMilliseconds = 100;
constexpr int frameMilliseconds = 33;
// Of the width, over which the oldest marks fade out.
constexpr double fade = 0.08;

void fillCentered(QPainter& painter, QPointF centre, QSizeF size, const QColor& color) {
    QRectF area({}, size);
    area.moveCenter(centre);
    fillRounded(painter, area, fullyRound, color);
}

} // namespace

void LiveWaveformHistory::append(float peak) {
    // Maps -60 dB to 0 and -9 dB or louder to 1. A peak of 0.1 is -20 dB and gives 40 / 51, about
    // 0.78. Zero, NaN and infinity give 0, so the logarithm never sees them.
    const float level = std::isfinite(peak) && peak > 0.001f ? std::min((20 * std::log10(peak) + 60) / 51, 1.0f) : 0;
    // A bar falls to no less than 0.4 of the one before. After a 1, silence gives 0.4, 0.16,
    // 0.064, 0.026 and then 0, since the next line cuts off what is below 0.02. Without that cut
    // the tail would keep the dots of silence away much longer.
    const float sample = std::max(level, samples_.empty() ? 0 : samples_.back() * 0.4f);
    samples_.push_back(sample < 0.02f ? 0 : sample);
    if (samples_.size() > historyLength)
        samples_.pop_front();
}

RealtimeLiveWaveformSurface::RealtimeLiveWaveformSurface() {
    setFixedHeight(28);
}

void RealtimeLiveWaveformSurface::follow(const CaptureSnapshot& snapshot, bool isRecording) {
    if (std::exchange(session_, snapshot.sessionID) != snapshot.sessionID)
        history_ = {};
    // The flow also changes for reasons other than new audio, and an unchanged frame count adds no
    // bar. The exchange comes first in the condition, so the count is kept up to date while not
    // recording too.
    if (std::exchange(frames_, snapshot.frames) != snapshot.frames && isRecording && frames_ > 0) {
        history_.append(snapshot.level);
        sinceSample_.start();
    }
    isRecording_ = isRecording;
    update();
}

void RealtimeLiveWaveformSurface::timerEvent(QTimerEvent*) {
    nextFrame_.stop();
    update();
}

void RealtimeLiveWaveformSurface::paintEvent(QPaintEvent*) {
    const double usable = width() - 3;
    if (usable <= slot)
        return;
    // Without a slide the progress is 1, the place where a bar comes to rest.
    const bool scrolls = isRecording_ && sinceSample_.isValid() && !theme().reduceMotion();
    const double progress = scrolls ? std::min(double(sinceSample_.elapsed()) / sampleMilliseconds, 1.0) : 1;
    if (progress < 1)
        nextFrame_.start(frameMilliseconds, this);

    WidgetPainter painter(this);
    const double middle = height() / 2.0;
    auto sample = history_.samples().rbegin();
    // The newest bar moves from 4.8 to 10.8 pixels left of the line. When the next sample restarts
    // the slide at 0, this bar is the second one, at 4.8 + 6 = 10.8, so it goes on without a jump.
    for (double x = usable - (progress + 0.8) * slot; x > 0; x -= slot) {
        const float level = sample == history_.samples().rend() ? 0 : *sample++;
        // At a width of 400 the fade covers 32 pixels, and a bar at x = 16 is half opaque.
        const double opacity = std::min(x / (fade * width()), 1.0);
        if (level == 0)
            fillCentered(painter, {x, middle}, {2.5, 2.5}, tone::tertiaryInk.color(opacity / 2));
        else
            fillCentered(painter, {x, middle}, {3.6, (height() - 6) * level + 4},
                         (isRecording_ ? tone::accent : tone::waveIdle).color(opacity));
    }
    if (isRecording_) {
        painter.fillRect(QRectF(usable - 1, 0, 2, height()), tone::recordTint.color());
        fillCentered(painter, {usable, middle}, {6, 6}, tone::recordTint.color());
    }
}

} // namespace orvane
