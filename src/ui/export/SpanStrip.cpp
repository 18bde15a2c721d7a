/*
 * Lets the user set a span by dragging over a waveform. Track and waveform are inset by one handle
 * width, and the highlight and both handles are child widgets placed over them by hand. A drag
 * turns the pointer's position into seconds for the edit, and a change in the edit runs
 * placeSpan(), which turns seconds back into pixels. The strip stores no span of its own, so both
 * conversions have to use the same track().
 */
#include "ui/export/SpanStrip.h"

#include "app/export/AudioEditing.h"
#include "app/playback/SelectionAudio.h"
#include "ui/kit/Kit.h"
#include "ui/playback/WaveformSurface.h"

#include <QMouseEvent>

namespace orvane {
namespace {

constexpr int stripHeight = 96;
constexpr int handleWidth = 14;
constexpr Tone trackTone = Tone::rgb(0xF2F6FC, 0x1A2029);

class Highlight : public QWidget {
public:
    // Lies over the waveform, so the mouse has to pass through for clicks to reach it.
    explicit Highlight(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        WidgetPainter painter(this);
        painter.fillRect(rect(), tone::accent.color(0.14));
        strokeRounded(painter, rect(), 0, tone::accent.color(), 1.5);
    }
};

class Handle : public QWidget {
public:
    // `onDrag` gets the pointer's position in the parent.
    Handle(QWidget* parent, const UiText& name, std::function<void(double)> onDrag)
        : QWidget(parent), onDrag_(std::move(onDrag)) {
        setAccessibleName(name);
        setTip(this, name);
        setCursor(Qt::SizeHorCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        WidgetPainter painter(this);
        fillRounded(painter, rect(), 4, tone::accent.color());
        fillRounded(painter, {width() / 2.0 - 1, height() / 2.0 - 10, 2, 20}, fullyRound, Qt::white);
    }
    void mousePressEvent(QMouseEvent* event) override { mouseMoveEvent(event); }
    void mouseMoveEvent(QMouseEvent* event) override {
        // Measured in the parent, because the handle itself moves during the drag.
        if (event->buttons() & Qt::LeftButton)
            onDrag_(mapToParent(event->position()).x());
    }

private:
    std::function<void(double)> onDrag_;
};

} // namespace

SpanStrip::SpanStrip(AudioEditing& editing, const SelectionAudio& audio, PlaybackController& playback)
    : editing_(editing) {
    setFixedHeight(stripHeight);
    auto* waveform = new WaveformSurface(audio, playback);
    auto* loading = new Spinner;
    setLayout(row(0, {grow(waveform), grow(centered(loading))}, padding(handleWidth, 0)));
    observe(this, {&audio}, [=, &audio] {
        waveform->setVisible(audio.waveform().has_value());
        loading->setVisible(!audio.waveform() && audio.waveformLoading());
    });

    const auto dragging = [this](Boundary boundary) {
        return [=, this](double x) {
            // With a track from 14, 600 wide, and 60 seconds of audio, x = 314 gives 30 seconds.
            // Beyond the track's ends the result is below 0 or past the duration and is passed on
            // unclamped.
            editing_.change(boundary, (x - track().left()) / track().width() * editing_.duration());
        };
    };
    // Created after setLayout() has taken in the waveform, since later siblings stack on top.
    highlight_ = new Highlight(this);
    startHandle_ = new Handle(this, "选区起点", dragging(Boundary::start));
    endHandle_ = new Handle(this, "选区终点", dragging(Boundary::end));
    observe(this, {&editing}, [this] { placeSpan(); });
}

void SpanStrip::paintEvent(QPaintEvent*) {
    WidgetPainter painter(this);
    fillRounded(painter, track(), 10, trackTone.color());
}

void SpanStrip::resizeEvent(QResizeEvent*) {
    placeSpan();
}

QRect SpanStrip::track() const {
    return rect().marginsRemoved(padding(handleWidth, 0));
}

void SpanStrip::placeSpan() {
    // The floor of 0.001 keeps a duration of 0 from dividing by zero.
    const auto xOf = [this](Boundary boundary) {
        return track().left() +
               qRound(track().width() * editing_.time(boundary) / std::max(editing_.duration(), 0.001));
    };
    const int start = xOf(Boundary::start);
    const int end = xOf(Boundary::end);
    highlight_->setGeometry(start, 0, std::max(end - start, 0), height());
    // The handles sit outside the span and overlap it by one pixel: a span from 164 to 464 has
    // them at 151 and 463.
    startHandle_->setGeometry(start + 1 - handleWidth, 0, handleWidth, height());
    endHandle_->setGeometry(end - 1, 0, handleWidth, height());
}

} // namespace orvane
