#pragma once

#include "ui/speakers/SpeakerReview.h"

#include <QWidget>

namespace orvane {

class Label;

// When each speaker spoke over the whole recording: a thin band for each speaker in roster order, with a bar for
// every turn. One painting for all turns, so that thousands cost little.
class SpeakerDistribution : public QWidget {
public:
    SpeakerDistribution();

    // `selected` is drawn at full strength and the others faded; with none, all are at full strength.
    void show(const SpeakerReview* review, std::optional<Uuid> selected, double scale);

    // The drawing's height for a roster of `speakers`.
    static int chartHeight(std::size_t speakers);
    // The bars of one band, as painted into a chart `width` wide.
    static std::vector<QRectF> bars(const SpeakerReview& review, std::size_t band, double width);

private:
    class Chart;
    Chart* chart_;
    Label* end_;
    Label* start_;
};

} // namespace orvane
