/*
 * Shows how far the running job has come. On each change refresh() takes over the job's state and
 * gives the bar its target; the bar moves there and calls showFigures() on the way, so percentage
 * and position are read back from the bar and not from the job. totalFrames_ and complete_ carry
 * the job's state to those later calls, so they are set before the bar is. The elapsed time runs
 * apart from this, on a timer that is on only while the view is visible.
 */
#include "ui/post/PostTaskProgressView.h"

#include "app/post/TranscriptionController.h"
#include "core/library/TimeFormatting.h"
#include "ui/kit/Kit.h"
#include "ui/kit/Painting.h"
#include "ui/post/PostTexts.h"

#include <QVariantAnimation>

#include <cmath>

namespace orvane {
namespace {

constexpr int textSpacing = 10;
constexpr TextStyle medium{type::banner.size, QFont::Medium};

} // namespace

// Fills to a fraction. Without one, a piece of it keeps passing by.
class PostTaskProgressView::Bar : public QWidget {
public:
    // `moved` is called whenever shown() changes.
    explicit Bar(std::function<void()> moved) {
        setFixedHeight(4);
        connect(&motion_, &QVariantAnimation::valueChanged, this, [this, moved = std::move(moved)] {
            update();
            moved();
        });
    }

    // Where the fill stands now, on its way to the fraction.
    std::optional<double> shown() const {
        return fraction_.transform([this](double) { return motion_.currentValue().toDouble(); });
    }

    void setFraction(std::optional<double> fraction) {
        // Calls that bring the same fraction must not restart the motion.
        if (fraction == fraction_)
            return;
        // A known fraction goes on from where the fill stands: at 0.45 on the way to 0.5, a new
        // 0.6 starts from 0.45. The first one is taken at once, since until then the value only
        // placed the passing piece.
        const auto from = fraction_ ? motion_.currentValue().toDouble() : fraction.value_or(0);
        fraction_ = fraction;
        animateFrom(from);
    }

protected:
    void showEvent(QShowEvent*) override { animateFrom(fraction_.value_or(0)); }
    void hideEvent(QHideEvent*) override { motion_.stop(); }

    void paintEvent(QPaintEvent*) override {
        constexpr double piece = 0.25;
        const double value = motion_.currentValue().toDouble();
        // Without a fraction the value runs from 0 to 1, and the piece from just left of the bar
        // (-0.25 to 0) to just right of it (1 to 1.25), so the loop restarts unseen. The resting
        // value 0.5 centres it, from 0.375 to 0.625.
        const double end = fraction_ ? value : value * (1 + piece);
        const double start = fraction_ ? 0 : end - piece;
        const QRectF filled = QRectF(start * width(), 0, (end - start) * width(), height()) & rect();
        WidgetPainter painter(this);
        fillRounded(painter, rect(), fullyRound, tone::waveIdle.color(0.3));
        fillRounded(painter, filled, fullyRound, theme().palette().wavePlayed(filled));
    }

private:
    void animateFrom(double from) {
        constexpr int stepMilliseconds = 160;
        constexpr int passMilliseconds = 1400;
        const bool moves = isVisible() && !theme().reduceMotion();
        const double atRest = fraction_.value_or(0.5);
        motion_.stop();
        motion_.setDuration(fraction_ ? stepMilliseconds : passMilliseconds);
        motion_.setLoopCount(fraction_ ? 1 : -1);
        // Where nothing moves, start and end are equal, so shown() gives the final place although
        // the animation does not run.
        motion_.setStartValue(!moves ? atRest : fraction_ ? from : 0.0);
        motion_.setEndValue(moves ? fraction_.value_or(1) : atRest);
        if (moves)
            motion_.start();
        update();
    }

    std::optional<double> fraction_;
    QVariantAnimation motion_;
};

PostTaskProgressView::PostTaskProgressView(const TranscriptionController& controller)
    : controller_(controller),
      stage_(new Label({}, medium)),
      percent_(new Label({}, medium, tone::accent)),
      position_(new Label({}, type::banner, tone::secondaryInk)),
      elapsed_(new Label({}, type::banner, tone::secondaryInk)),
      bar_(new Bar([this] { showFigures(); })) {
    setLayout(column(7, {row(textSpacing, {stage_, percent_, position_, stretch, elapsed_}), bar_}, padding(0, 3)));
    observe(this, {&controller, &controller.progress()}, [this] { refresh(); });
}

void PostTaskProgressView::showEvent(QShowEvent*) {
    // Several ticks to the second, so that none of the seconds shown is skipped.
    tick_.start(250, this);
    refreshElapsed();
}

void PostTaskProgressView::hideEvent(QHideEvent*) {
    tick_.stop();
}

void PostTaskProgressView::resizeEvent(QResizeEvent*) {
    refreshElapsed();
}

void PostTaskProgressView::timerEvent(QTimerEvent*) {
    refreshElapsed();
}

void PostTaskProgressView::refresh() {
    const auto& job = controller_.job();
    const std::string stage = controller_.notice().value_or("正在转写");
    stage_->setText(stage);
    setAccessibleName(UiText(stage));

    totalFrames_ = job ? job->totalFrames : 0;
    complete_ = job && job->status == PostJobStatus::complete;
    std::optional<double> fraction;
    if (totalFrames_ > 0) {
        // With 300 frames completed, 0 processed and 1000 in all, the fraction is 0.3. There is a
        // job here, since the total is 0 without one.
        const auto frames =
            std::min(std::max(controller_.progress().processedFrames(), job->completedFrames), totalFrames_);
        fraction = static_cast<double>(frames) / static_cast<double>(totalFrames_);
    }
    bar_->setFraction(fraction);
    // Needed besides the bar's own calls: an unchanged fraction moves nothing, though complete_
    // may have changed.
    showFigures();
    refreshElapsed();
}

// The figures are the bar's own, also while it moves: a stalled window never shows the two apart.
void PostTaskProgressView::showFigures() {
    std::string percent;
    std::string position;
    if (const auto shown = bar_->shown(); shown && totalFrames_ > 0) {
        const auto frames = std::llround(*shown * static_cast<double>(totalFrames_));
        const bool done = complete_ && frames == totalFrames_;
        // Rounded down, and held at 99 until the job is complete and the fill has arrived: 1000 of
        // 1000 frames still reads 99% before that.
        percent = fmt::format("{}%", done ? 100 : std::min<std::int64_t>(frames * 100 / totalFrames_, 99));
        position = postPositionText(frames, totalFrames_);
    }
    percent_->showText(percent);
    position_->showText(position);
    setAccessibleDescription(UiText(percent.empty() ? "" : percent + " · " + position));
}

// It gives way where the row is too narrow for everything.
void PostTaskProgressView::refreshElapsed() {
    elapsed_->setText("已用时 " + TimeFormatting::timestamp(controller_.elapsedSeconds()));
    // The hint of elapsed_ counts even while it is hidden, so it returns once there is room. Hints
    // of 100, 40, 120 and 80 need 380 with the spacing; at a width of 379 the time is hidden.
    int needed = 0;
    for (const Label* label : {stage_, percent_, position_, elapsed_})
        needed += label->sizeHint().width() + textSpacing;
    elapsed_->setVisible(needed <= width());
}

} // namespace orvane
