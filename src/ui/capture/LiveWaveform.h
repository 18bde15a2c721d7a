#pragma once

#include "core/capture/CaptureSnapshot.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QWidget>

#include <deque>

namespace orvane {

// The newest levels of a capture, from 0 to 1 on a decibel scale, oldest first. A peak fades over a few samples.
class LiveWaveformHistory {
public:
    void append(float peak);
    const std::deque<float>& samples() const { return samples_; }

private:
    std::deque<float> samples_;
};

// Bars that scroll from right to left, one for each time the capture has grown. It costs nothing while it rests.
class RealtimeLiveWaveformSurface : public QWidget {
public:
    RealtimeLiveWaveformSurface();

    // Another session begins with an empty history.
    void follow(const CaptureSnapshot& snapshot, bool isRecording);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    LiveWaveformHistory history_;
    std::optional<Uuid> session_;
    std::int64_t frames_ = 0;
    bool isRecording_ = false;
    QElapsedTimer sinceSample_;
    QBasicTimer nextFrame_;
};

} // namespace orvane
