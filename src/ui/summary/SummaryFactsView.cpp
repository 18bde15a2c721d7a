/*
 * Lays out the facts in sections by kind and keeps their rows up to date. The view owns the
 * reading that its rows refer to, and `present` is the way new state gets in: it brings the
 * timeline up to date first, then refreshes the rows if the state, the ability to seek or the
 * current cue has changed.
 */
#include "ui/summary/SummaryFactsView.h"

#include "ui/kit/Kit.h"
#include "ui/summary/SummaryFactRow.h"

namespace orvane {
namespace {

// The headings stand in the order of the enumerators; `at` throws for a kind that has none.
std::string_view heading(SummaryItemKind kind) {
    constexpr std::array<std::string_view, 3> headings{"概述", "关键决定", "待办"};
    return headings.at(std::to_underlying(kind));
}

} // namespace

SummaryFactsView::SummaryFactsView(SummaryManifest manifest, std::vector<SummaryFact> facts,
                                   SummaryReading::Actions actions)
    : reading_{std::move(manifest), std::move(facts), std::move(actions)} {
    QBoxLayout* sections = column(28);
    setLayout(sections);
    for (const auto kind : allCases<SummaryItemKind>()) {
        if (std::ranges::count(reading_.facts, kind, &SummaryFact::kind) == 0)
            continue;
        QBoxLayout* section = column(13, {(new Label(heading(kind), {18, QFont::DemiBold}))->heading()});
        sections->addLayout(section);
        // Each row keeps a reference into `reading_.facts`, so that vector must not grow or be
        // replaced once rows exist.
        for (const SummaryFact& fact : reading_.facts)
            if (fact.kind == kind)
                section->addWidget(rows_.emplace_back(new SummaryFactRow(reading_, fact)));
    }
}

SummaryFactsView::~SummaryFactsView() {
    // They refer to the reading.
    qDeleteAll(rows_);
}

void SummaryFactsView::present(const SummaryReading::State& state, const PlaybackSnapshot& playback) {
    const auto wasHeard = reading_.timeline.current();
    // The first call finds no item yet, which forces the initial rebuild; later a change of
    // staleness does. The old position is taken before this and before `follow`, so a change of
    // cue by either is noticed below.
    if (!reading_.state.item || reading_.state.stale != state.stale)
        reading_.timeline.rebuild(reading_.manifest, reading_.facts, state.stale);
    reading_.timeline.follow(playback);
    const bool canSeek = state.playerAvailable && playback.recordingID == reading_.manifest.recordingID;
    if (state == reading_.state && canSeek == reading_.canSeek && wasHeard == reading_.timeline.current())
        return;
    reading_.state = state;
    reading_.canSeek = canSeek;
    for (SummaryFactRow* row : rows_)
        row->refresh();
}

} // namespace orvane
