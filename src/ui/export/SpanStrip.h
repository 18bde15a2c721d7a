#pragma once

#include <QWidget>

namespace orvane {

class AudioEditing;
class PlaybackController;
class SelectionAudio;

// The waveform with the editor's span over it. The handles at the span's ends are dragged; elsewhere a click seeks.
class SpanStrip : public QWidget {
public:
    SpanStrip(AudioEditing& editing, const SelectionAudio& audio, PlaybackController& playback);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect track() const;
    void placeSpan();

    AudioEditing& editing_;
    QWidget* highlight_;
    QWidget* startHandle_;
    QWidget* endHandle_;
};

} // namespace orvane
