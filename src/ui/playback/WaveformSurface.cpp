/*
 * Draws the waveform and turns pointer, keyboard and slider input into seeks. refresh copies the
 * playback snapshot into the slider for assistive tools, while painting reads the snapshot itself,
 * so the playhead moves in finer steps than the slider's whole seconds. bars scales the result of
 * barLevels to the widget, and paintEvent colours it by the played part.
 */
#include "ui/playback/WaveformSurface.h"

#include "app/playback/PlaybackController.h"
#include "app/playback/SelectionAudio.h"
#include "core/library/TimeFormatting.h"
#include "ui/kit/Painting.h"
#include "ui/kit/Theme.h"
#include "ui/kit/Widgets.h"

#include <QKeyEvent>

namespace orvane {
namespace {

constexpr double markerHeight = 7;
constexpr int barPitch = 4;
constexpr int keySkipSeconds = 5;

} // namespace

std::vector<double> barLevels(std::span<const float> bins, int wantedBars) {
    // With no more bars than bins, each range below holds at least one bin. For 10 bins and 4 bars
    // the ranges start at 0, 2, 5 and 7.
    const std::size_t count = std::min(bins.size(), std::size_t(std::max(wantedBars, 1)));
    const float peak = bins.empty() ? 0 : std::ranges::max(bins);
    std::vector<double> levels(count);
    // Silence has a peak of 0. The loop is then skipped and the levels stay 0, with no division by
    // the peak.
    for (std::size_t bar = 0; bar < count && peak > 0; ++bar) {
        const std::size_t first = bar * bins.size() / count;
        levels[bar] = std::ranges::max(bins.subspan(first, (bar + 1) * bins.size() / count - first)) / peak;
    }
    return levels;
}

WaveformSurface::WaveformSurface(const SelectionAudio& audio, PlaybackController& playback)
    : QSlider(Qt::Horizontal), audio_(audio), playback_(playback) {
    setAccessibleName("播放位置");
    setToolTip("波形");
    setSingleStep(keySkipSeconds);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(this, &QSlider::valueChanged, this, [this](int seconds) { playback_.seek(seconds); });
    observe(this, {&audio, &playback}, [this] { refresh(); });
}

void WaveformSurface::refresh() {
    const PlaybackSnapshot& snapshot = playback_.snapshot();
    // The slider takes 12.7 as 12. Without the blocker, valueChanged would seek there and pull
    // playback back. The maximum is set before the value because setValue clamps to the range.
    const QSignalBlocker quiet(this);
    setMaximum(int(snapshot.duration));
    setValue(int(snapshot.position));
    setFocusPolicy(playback_.available() ? Qt::StrongFocus : Qt::NoFocus);
    setAccessibleDescription(UiText(playback_.available() ? TimeFormatting::timestamp(snapshot.position) + " / " +
                                                                TimeFormatting::timestamp(snapshot.duration)
                                                          : ""));
    update();
}

std::vector<QRectF> WaveformSurface::bars() const {
    static const std::vector<float> flat(400);
    const auto levels = barLevels(audio_.waveform() ? audio_.waveform()->bins : flat, width() / barPitch);
    const double pitch = width() / double(std::max<std::size_t>(levels.size(), 1));
    const double thickness = std::min(pitch * 0.6, 2.4);
    // At height 54 the midline is 30.5 and the room 21.5. A bar 2.4 thick at full level then runs
    // from 7.8 to 53.2, just below the marker.
    const double midline = markerHeight + (height() - markerHeight) / 2;
    const double room = std::max(height() - midline - 2, 0.0);
    std::vector<QRectF> result;
    for (const double level : levels) {
        const double half = std::max(0.5, room * level) + thickness / 2;
        result.emplace_back(pitch * (double(result.size()) + 0.5) - thickness / 2, midline - half, thickness, 2 * half);
    }
    return result;
}

void WaveformSurface::paintEvent(QPaintEvent*) {
    const PlaybackSnapshot& snapshot = playback_.snapshot();
    const bool hasPosition = playback_.available() && snapshot.duration > 0;
    const double played = hasPosition ? width() * std::clamp(snapshot.position / snapshot.duration, 0.0, 1.0) : 0;
    const QBrush playedFill = theme().palette().wavePlayed({0, 0, std::max(played, 1.0), 1});

    WidgetPainter painter(this);
    for (const QRectF& bar : bars())
        fillRounded(painter, bar, fullyRound, bar.center().x() < played ? playedFill : tone::waveIdle.color());
    // Keeps the chevron, which reaches 5 to each side, inside the widget; the bars are still
    // coloured by the true position. This form also holds below a width of 12, where std::clamp
    // would get its bounds reversed.
    if (hasPosition)
        paintPlayhead(painter, std::min(std::max(played, 6.0), width() - 6.0));
    if (hasKeyboardFocus(this))
        drawFocusRing(painter, rect(), 8);
}

void WaveformSurface::paintPlayhead(QPainter& painter, double x) const {
    painter.setPen(QPen(tone::emphasis.color(), 1.4));
    painter.drawLine(QPointF(x, markerHeight), QPointF(x, height()));
    painter.setPen(QPen(tone::accent.color(), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF chevron[] = {{x - 5, 1.5}, {x, markerHeight}, {x + 5, 1.5}};
    painter.drawPolyline(chevron, std::size(chevron));
}

void WaveformSurface::mousePressEvent(QMouseEvent* event) {
    // A press seeks at once by the same path as a drag, and QSlider's own handling is not called.
    mouseMoveEvent(event);
}

void WaveformSurface::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton && width() > 0)
        playback_.seek(event->position().x() / width() * playback_.snapshot().duration);
}

// Skips from the exact position, not from the slider's whole second. Other keys are ignored and go
// on to the parent; for Space this lets giveSpaceToFocus leave the key to the play button.
void WaveformSurface::keyPressEvent(QKeyEvent* event) {
    if (playback_.available() && isOneOf(event->key(), Qt::Key_Left, Qt::Key_Right))
        playback_.seek(playback_.snapshot().position + (event->key() == Qt::Key_Left ? -1 : 1) * keySkipSeconds);
    else
        event->ignore();
}

void WaveformSurface::wheelEvent(QWheelEvent* event) {
    // Left to the parent, so scrolling over the waveform does not seek.
    event->ignore();
}

} // namespace orvane
