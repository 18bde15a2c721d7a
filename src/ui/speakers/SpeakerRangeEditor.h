#pragma once

#include "ui/speakers/ClipPreview.h"

#include <QSlider>

namespace orvane {

class Label;

// Narrows a stretch inside fixed bounds, with a slider for each edge and a button to listen to it. The sheet owns
// the stretch: the editor reads it through `frames` and hands each change to `change`.
class SpeakerRangeEditor : public QWidget {
public:
    SpeakerRangeEditor(ClipPreview& preview, SpeakerAnalysisToken token, FrameRange bounds,
                       std::function<FrameRange()> frames, std::function<void(FrameRange)> change);

    // Shows the stretch as it is now.
    void refresh();

    QSlider* startSlider() const { return start_; }
    QSlider* endSlider() const { return end_; }

private:
    void move(bool startEdge, int value);

    ClipPreview& preview_;
    const SpeakerAnalysisToken token_;
    const FrameRange bounds_;
    const std::function<FrameRange()> frames_;
    const std::function<void(FrameRange)> change_;
    PreviewButton* play_;
    Label* range_;
    Label* length_;
    QSlider* start_;
    QSlider* end_;
};

} // namespace orvane
