/*
 * Shows one quote behind a fact with its speaker, a button that plays from it and one that opens
 * the source text around it; SummaryFactRow uses the same two kinds of button. On `refresh` the
 * reading's timeline yields the quote's cue, which bears on the speaker, the seek button and the
 * label that stands in for a missing time. A click on the seek button goes back through the
 * reading, first to its timeline and then to its `seek` action.
 */
#include "ui/summary/SummaryQuoteView.h"

#include "core/library/TimeFormatting.h"
#include "ui/kit/Kit.h"
#include "ui/summary/SideLabelLayout.h"

#include <QEvent>
#include <QPointer>

namespace orvane {
namespace {

constexpr TextStyle quoteStyle{14};
constexpr double timeSize = 13.5;
constexpr int sideHeight = 20;
constexpr int quoteIndent = 22;
constexpr int barWidth = 3;
constexpr QSize contextSize{400, 300};
constexpr int lineSpacing = 4;
constexpr int contextLineSpacing = 5;

} // namespace

SummarySeekButton::SummarySeekButton(SummaryReading& reading, const SummaryFact& fact)
    : Button({}, Role::plain), reading_(reading), fact_(fact) {
    setFixedHeight(sideHeight);
    connect(this, &QPushButton::clicked, this, [this] {
        // Both calls use the cue of the last `setCue` that was not null; `at` throws if its index
        // lies outside the fact's references.
        reading_.timeline.request(cue_);
        reading_.actions.seek(fact_.references.at(cue_.reference));
    });
}

// Null hides the button and leaves `cue_` as it was. Otherwise the button shows the start time,
// stands out while its cue is the current one, and can be pressed if the reading can seek.
void SummarySeekButton::setCue(const SummaryCue* cue) {
    setShown(this, cue != nullptr);
    if (!cue)
        return;
    cue_ = cue->id;
    const bool playing = reading_.timeline.current() == cue_;
    const std::string time = TimeFormatting::timestamp(cue->start);
    setText(time);
    symbol(playing ? "waveform" : "play.circle")->tone(playing ? tone::accent : tone::secondaryInk);
    textStyle({timeSize, playing ? QFont::DemiBold : QFont::Normal})->tip("从 " + time + " 播放");
    setAccessibleName(nameForItem("从 " + time + " 播放出处", fact_));
    setAccessibleDescription(playing ? "当前位置" : "");
    setEnabledKeepingFocus(this, reading_.canSeek);
}

UiText nameForItem(std::string_view control, const SummaryFact& fact) {
    return UiText(fmt::format("{}：{}", control, fact.text));
}

RevealedButton::RevealedButton(QWidget* area, std::string_view symbol, const UiText& name, Action action)
    : IconButton(symbol, name, std::move(action), sideHeight, 13) {
    // Entering `area`, not the button itself, reveals it. The area may outlive the button, hence
    // the QPointer; returning false lets the area handle the event as usual.
    onEvent(area, [button = QPointer(this)](QEvent& event) {
        if (button && isOneOf(event.type(), QEvent::Enter, QEvent::Leave)) {
            button->hovered_ = event.type() == QEvent::Enter;
            button->refresh();
        }
        return false;
    });
    refresh();
}

void RevealedButton::setLook(Tone tone, bool pinned) {
    tone_ = tone;
    pinned_ = pinned;
    refresh();
}

bool RevealedButton::event(QEvent* event) {
    // When Qt sends either event `hasFocus()` already gives the new state, so the look can be
    // refreshed before the base class handles it.
    if (isOneOf(event->type(), QEvent::FocusIn, QEvent::FocusOut))
        refresh();
    return IconButton::event(event);
}

void RevealedButton::refresh() {
    // The button is made clear and not hidden, so it keeps its room in the row and can still take
    // the focus, which in turn reveals it.
    tone(pinned_ || hovered_ || hasFocus() ? tone_ : tone::clear);
}

SummaryQuoteView::SummaryQuoteView(SummaryReading& reading, const SummaryFact& fact, std::size_t index)
    : reading_(reading),
      fact_(fact),
      index_(index),
      speaker_(new Label({}, quoteStyle, tone::accent)),
      context_(new RevealedButton(this, "text.bubble", "上下文", [this] { showContext(); })),
      seek_(new SummarySeekButton(reading, fact)),
      unplaced_(new Label({}, quoteStyle, tone::tertiaryInk)) {
    context_->tip("查看原文上下文");
    const auto atTop = [](QWidget* widget) { return aligned(widget, Qt::AlignTop); };
    QWidget* quoted = box(row(14, {(new Label(reference().quote, quoteStyle))->selectable()->lineSpacing(lineSpacing),
                                   atTop(context_), stretch, atTop(seek_), atTop(unplaced_->lines(1))}));
    quoted->setFont(quoteStyle.font());
    auto* line = new QWidget;
    new SideLabelLayout(line, SideLabelLayout::Side::leading, speaker_, quoted, 14, lineSpacing);
    setLayout(column(0, {line}, {quoteIndent, 0, 0, 0}));
}

void SummaryQuoteView::refresh() {
    const SummaryCue* cue = reading_.timeline.cue({fact_.id, index_});
    // A speaker is named just for a quote with a cue in a `post` source; in other cases the label
    // gets an empty value.
    const bool namesSpeakers = cue && reading_.manifest.kind == SummarySourceKind::post;
    speaker_->showText(namesSpeakers
                           ? quoteSpeaker(*reading_.state.item, *cue, reference().quote, reading_.state.roster.get())
                           : std::nullopt);
    // The button of an only quote is in the fact's row, unless an owner or a date stands there.
    seek_->setCue(fact_.references.size() > 1 || fact_.owner || fact_.date ? cue : nullptr);
    const SummaryUnit* unit = reading_.manifest.unit(reference().sourceID);
    const bool repeated = unit && occursMoreThanOnce(reference().quote, unit->text);
    // The first match wins: a stale source is told even if the quote has a cue, and a cue leaves
    // the text empty. Without one, a quote found twice in its unit reads "多处出现", and one found
    // once, or whose unit is not found, reads "未定时".
    unplaced_->showText(reading_.state.stale ? "旧来源" : cue ? "" : repeated ? "多处出现" : "未定时");
    setTip(unplaced_, reading_.state.stale ? ""
                      : repeated           ? "这段原文在转写中出现不止一次，无法确定播放位置"
                                           : "这段原文没有可靠的时间，无法定位播放");
}

void SummaryQuoteView::paintEvent(QPaintEvent*) {
    WidgetPainter painter(this);
    // The bar takes 3 of the 22 that the layout leaves free on the left, so 19 remain between it
    // and the contents.
    fillRounded(painter, QRect(0, 0, barWidth, height()), fullyRound, tone::accent.color());
}

void SummaryQuoteView::showContext() {
    const SummaryUnit* unit = reading_.manifest.unit(reference().sourceID);
    auto* area = scrolled(column(
        14,
        {(new Label(reference().quote, {quoteStyle.size, QFont::DemiBold}))
             ->selectable()
             ->lineSpacing(contextLineSpacing),
         unit ? (new Label(unit->text, quoteStyle))->selectable()->lineSpacing(contextLineSpacing) : nullptr, stretch},
        padding(20)));
    area->setFixedHeight(contextSize.height());
    auto* popover = new Popover(context_, contextSize.width());
    popover->setLayout(column(0, {area}));
    // Pinned while the popover is open, since the pointer and the focus then move away from the
    // quote and the button would turn clear. Closing it leaves the look to hover and focus again.
    context_->setLook(tone::tertiaryInk, true);
    onEvent(popover, [this](QEvent& event) {
        if (event.type() == QEvent::Close)
            context_->setLook(tone::tertiaryInk, false);
        return false;
    });
    popover->present();
    // With the focus on the scroll area the keyboard can scroll the text at once.
    area->setFocus();
}

} // namespace orvane
