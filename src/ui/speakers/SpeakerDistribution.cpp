/*
 * Paints the turns of a recording as stacked bands over one time axis. `show` hands the review and
 * the selection to the chart, which takes its height from the roster and repaints; painting then
 * asks `bars` for the rectangles of each band at the current width. The chart keeps a bare pointer
 * to the review, so the review must live until `show` replaces it or passes null.
 */
#include "ui/speakers/SpeakerDistribution.h"

#include "core/library/TimeFormatting.h"
#include "ui/kit/Kit.h"
#include "ui/kit/Painting.h"
#include "ui/speakers/SpeakerVisual.h"

namespace orvane {
namespace {

double analysedSeconds(const SpeakerAnalysisToken& token) {
    return token.source.metadata.duration();
}

// The height includes a gap of 1 below each band: 8 speakers take 8 * 6 = 48, while 9 take 9 * 3 =
// 27.
double bandHeight(std::size_t speakers) {
    return speakers <= 8 ? 6 : 3;
}

} // namespace

class SpeakerDistribution::Chart : public QWidget {
public:
    Chart() {
        setAccessibleName("全场发言分布");
        setTip(this, "每行对应左侧一位说话人，横向是整场录音的时间");
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void show(const SpeakerReview* review, std::optional<Uuid> selected) {
        review_ = review;
        selected_ = std::move(selected);
        setFixedHeight(review ? chartHeight(review->roster.orderedIDs().size()) : 0);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!review_ || review_->roster.orderedIDs().empty())
            return;
        QPainter painter(this);
        painter.setClipRect(rect());
        const auto& speakers = review_->roster.orderedIDs();
        // `chartHeight` fixed the widget's height, so this comes back to `bandHeight`, as in 27 /
        // 9 = 3. `bars` places its rectangles by that value, and the two must agree for bars to
        // lie on their bands.
        const double h = double(height()) / double(speakers.size());
        const QColor band = tone::secondaryInk.color(0.08);
        for (std::size_t k = 0; k < speakers.size(); ++k) {
            painter.fillRect(QRectF(0, double(k) * h, width(), h - 1), band);
            QColor color = SpeakerVisual::color(std::int64_t(k));
            color.setAlphaF(!selected_ || *selected_ == speakers[k] ? 1.0f : 0.38f);
            // Bars that meet on one pixel are painted as one, so that a long meeting costs a few hundred fills.
            std::optional<QRectF> pending;
            for (const QRectF& bar : bars(*review_, k, width())) {
                // With a pending bar that ends at 10.2, one starting at 10.9 joins it and one at
                // 11.3 begins anew. Only the right edge grows, so the bars have to come in order
                // of their start.
                if (pending && bar.left() <= std::ceil(pending->right())) {
                    pending->setRight(std::max(pending->right(), bar.right()));
                    continue;
                }
                if (pending)
                    painter.fillRect(*pending, color);
                pending = bar;
            }
            if (pending)
                painter.fillRect(*pending, color);
        }
    }

private:
    const SpeakerReview* review_ = nullptr;
    std::optional<Uuid> selected_;
};

SpeakerDistribution::SpeakerDistribution()
    : chart_(new Chart),
      end_(new Label({}, type::caption, tone::secondaryInk)),
      start_(new Label("00:00", type::caption, tone::secondaryInk)) {
    setLayout(column(5, {chart_, row(0, {start_, stretch, end_})}));
}

void SpeakerDistribution::show(const SpeakerReview* review, std::optional<Uuid> selected, double scale) {
    chart_->show(review, std::move(selected));
    const TextStyle axis{10 * scale};
    start_->setFont(axis.font());
    end_->setFont(axis.font());
    end_->setText(review ? TimeFormatting::timestamp(analysedSeconds(review->token)) : "");
}

int SpeakerDistribution::chartHeight(std::size_t speakers) {
    return int(double(speakers) * bandHeight(speakers));
}

// Frames are scaled to pixels. In a chart 300 wide over 600 seconds, a turn of one second would be
// 0.5 wide and is widened to 1, so that it stays visible. An unknown band or a recording without
// length gives no bars, which also avoids the division by zero.
std::vector<QRectF> SpeakerDistribution::bars(const SpeakerReview& review, std::size_t band, double width) {
    const auto& speakers = review.roster.orderedIDs();
    const double frames = analysedSeconds(review.token) * SpeakerLimits::sampleRate;
    if (band >= speakers.size() || frames <= 0)
        return {};
    const double h = bandHeight(speakers.size());
    const double f = width / frames;
    std::vector<QRectF> bars;
    for (const SpeakerTurn& turn : review.turns(speakers[band]))
        bars.emplace_back(f * double(turn.startFrame), double(band) * h,
                          std::max(f * double(turn.endFrame - turn.startFrame), 1.0), h - 1);
    return bars;
}

} // namespace orvane
