#pragma once

#include <QSlider>

#include <span>

namespace orvane {

class PlaybackController;
class SelectionAudio;

// The selected recording's waveform with the playhead. A click or a drag seeks, and the arrow keys skip.
// It is a slider so that assistive tools can read and move the position.
class WaveformSurface : public QSlider {
public:
    WaveformSurface(const SelectionAudio& audio, PlaybackController& playback);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void refresh();
    std::vector<QRectF> bars() const;
    void paintPlayhead(QPainter& painter, double x) const;

    const SelectionAudio& audio_;
    PlaybackController& playback_;
};

// The loudest of the bins behind each bar, from 0 to 1 of the loudest of all. There is at most one bar for each bin.
std::vector<double> barLevels(std::span<const float> bins, int wantedBars);

} // namespace orvane
