/*
 * The sliders count frames from the start of the bounds, while the stretch holds absolute frames,
 * and the two are converted here in both directions. A moved slider asks the owner for the
 * stretch, hands back a clamped one and then redraws from what the owner holds, so the owner's
 * copy decides what is shown.
 */
#include "ui/speakers/SpeakerRangeEditor.h"

#include "ui/kit/Kit.h"
#include "ui/speakers/SpeakerRange.h"
#include "ui/speakers/SpeakerTimes.h"

#include <QSignalBlocker>

namespace orvane {
namespace {

QSlider* edgeSlider(const UiText& name, FrameRange bounds) {
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setAccessibleName(withoutMnemonic(name));
    slider->setRange(0, int(bounds.size()));
    slider->setSingleStep(160);
    slider->setPageStep(16'000);
    return slider;
}

} // namespace

SpeakerRangeEditor::SpeakerRangeEditor(ClipPreview& preview, SpeakerAnalysisToken token, FrameRange bounds,
                                       std::function<FrameRange()> frames, std::function<void(FrameRange)> change)
    : preview_(preview),
      token_(std::move(token)),
      bounds_(bounds),
      frames_(std::move(frames)),
      change_(std::move(change)),
      play_(new PreviewButton(preview, token_.id)),
      range_(new Label({}, type::body)),
      length_(new Label({}, type::body, tone::secondaryInk)),
      start_(edgeSlider("开始时间", bounds)),
      end_(edgeSlider("结束时间", bounds)) {
    // Connected only after the sliders have their ranges, so setting those up reports no change to
    // the owner.
    connect(start_, &QSlider::valueChanged, this, [this](int value) { move(true, value); });
    connect(end_, &QSlider::valueChanged, this, [this](int value) { move(false, value); });
    setLayout(column(10, {row(8, {play_, range_, stretch, length_}),
                          row(10, {new Label("开始", type::body, tone::secondaryInk), grow(start_)}),
                          row(10, {new Label("结束", type::body, tone::secondaryInk), grow(end_)})}));
    refresh();
}

void SpeakerRangeEditor::refresh() {
    const FrameRange frames = frames_();
    play_->setClip(token_, SpeakerTimes::seconds(frames.start), SpeakerTimes::seconds(frames.end));
    range_->setText(SpeakerTimes::frameRange(frames.start, frames.end));
    length_->setText(fmt::format("{:.2f} 秒", SpeakerTimes::seconds(frames.size())));
    // setValue emits valueChanged when the value differs, which would lead back into move; both
    // blockers last until the function returns.
    const QSignalBlocker quietStart(start_);
    const QSignalBlocker quietEnd(end_);
    start_->setValue(int(frames.start - bounds_.start));
    end_->setValue(int(frames.end - bounds_.start));
    start_->setAccessibleDescription(QString::fromStdString(SpeakerTimes::frameTime(frames.start)));
    end_->setAccessibleDescription(QString::fromStdString(SpeakerTimes::frameTime(frames.end)));
}

void SpeakerRangeEditor::move(bool startEdge, int value) {
    // A preview never goes on playing a stretch that is being changed.
    preview_.stop();
    // With bounds starting at 48,000, a slider at 16,000 stands for frame 64,000.
    const double frame = double(bounds_.start) + value;
    const FrameRange frames = frames_();
    change_(startEdge ? SpeakerRange::withStart(bounds_, frames, frame)
                      : SpeakerRange::withEnd(bounds_, frames, frame));
    // Brings a slider that was dragged too far back to the clamped edge, and updates the button's
    // clip and the texts with it.
    refresh();
}

} // namespace orvane
