#pragma once

#include "ui/summary/SummaryReading.h"

#include <QWidget>

namespace orvane {

class SummaryFactRow;

// The facts of a summary or of one of its stages, under their headings. Other facts need another view.
class SummaryFactsView : public QWidget {
public:
    SummaryFactsView(SummaryManifest manifest, std::vector<SummaryFact> facts, SummaryReading::Actions actions);
    ~SummaryFactsView() override;

    // Call it before the view is shown, and after each change. It is cheap while only the position moves.
    void present(const SummaryReading::State& state, const PlaybackSnapshot& playback);

private:
    SummaryReading reading_;
    std::vector<SummaryFactRow*> rows_;
};

} // namespace orvane
