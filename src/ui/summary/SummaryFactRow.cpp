/*
 * Shows one fact of a summary with its owner and date, a tick box if it is a to-do that can be
 * ticked, and quotes that unfold below. `refresh` pulls what can change from the shared reading:
 * playback decides whether the quotes unfold unasked, and the user's own choice overrides it.
 * Ticking goes the other way, through the reading's `setDone` action, and the box changes at a
 * later refresh.
 */
#include "ui/summary/SummaryFactRow.h"

#include "ui/kit/Kit.h"
#include "ui/summary/SideLabelLayout.h"

#include <QMouseEvent>

namespace orvane {
namespace {

constexpr TextStyle factStyle{15};
constexpr int lineSpacing = 6;

// Shows only what is stored, so a click does not tick it.
class DoneBox : public QCheckBox {
protected:
    // With nothing done here a click still emits `clicked`, which is how the wish to tick is
    // reported.
    void nextCheckState() override {}
};

std::string ownerAndDate(const SummaryFact& fact) {
    return fact.owner.value_or("") + (fact.owner && fact.date ? "  ·  " : "") + fact.date.value_or("");
}

} // namespace

SummaryFactRow::SummaryFactRow(SummaryReading& reading, const SummaryFact& fact)
    : reading_(reading),
      fact_(fact),
      toggle_(new RevealedButton(this, "text.quote", "查看出处", [this] { toggleQuotes(); })),
      seek_(new SummarySeekButton(reading, fact)) {
    auto* trailing = new Label({}, type::body, tone::secondaryInk);
    QWidget* side = box(row(8, {toggle_, trailing, seek_, stretch}));
    // SideLabelLayout takes the baseline from a widget's own font, so the wrapping box must carry
    // the font of the text inside it.
    side->setFont(type::body.font());
    trailing->showText(ownerAndDate(fact));
    toggle_->setVisible(!fact.references.empty());
    auto* line = new QWidget;
    new SideLabelLayout(line, SideLabelLayout::Side::trailing, side, makeStatement(), 16, lineSpacing);
    setLayout(column(10, {line}));
}

QWidget* SummaryFactRow::makeStatement() {
    auto* text = (new Label(fact_.text, factStyle))->lineSpacing(lineSpacing);
    if (fact_.kind != SummaryItemKind::todo || !reading_.actions.setDone)
        return text->selectable();
    done_ = new DoneBox;
    done_->setAccessibleName(UiText(fact_.text));
    done_->setFixedHeight(text->fontMetrics().height());
    // The click has left the box as it was, so the negation is the wish: an unticked box asks for
    // `true`.
    connect(done_, &QCheckBox::clicked, this, [this] { reading_.actions.setDone(fact_, !done_->isChecked()); });
    // The text acts as part of the box. A release counts if the pointer is still inside, so
    // dragging off cancels it, and `click()` does nothing while the box is disabled.
    onEvent(text, [this, text](QEvent& event) {
        if (event.type() == QEvent::MouseButtonRelease) {
            const auto& mouse = static_cast<QMouseEvent&>(event);
            if (mouse.button() == Qt::LeftButton && text->rect().contains(mouse.pos()))
                done_->click();
        }
        return event.type() == QEvent::MouseButtonPress;
    });
    QWidget* todo = box(row(8, {aligned(done_, Qt::AlignTop), text, stretch}));
    todo->setFont(factStyle.font());
    return todo;
}

void SummaryFactRow::toggleQuotes() {
    expansion_ = !showsQuotes();
    refresh();
}

void SummaryFactRow::refresh() {
    // Hiding the quotes holds only until playback leaves the row.
    const bool wasHeard = std::exchange(heard_, reading_.timeline.isHeard(fact_.id));
    // `== false` matches a stored refusal, not an empty choice. A row folded while heard thus
    // unfolds when it is next heard, whereas a stored `true` stays.
    if (wasHeard && !heard_ && expansion_ == false)
        expansion_.reset();

    const SummaryCue* lead = reading_.timeline.lead(fact_.id);
    seek_->setCue(fact_.owner || fact_.date ? nullptr : lead);
    toggle_->setName(showsQuotes() ? "收起出处" : "查看出处");
    toggle_->setAccessibleName(nameForItem(showsQuotes() ? "收起出处" : "查看出处", fact_));
    toggle_->setLook(showsQuotes() ? tone::accent : tone::tertiaryInk, expansion_ == true || !lead);
    if (done_) {
        done_->setChecked(reading_.state.done.contains(fact_.id));
        setEnabledKeepingFocus(done_, reading_.state.todosEnabled);
    }
    refreshQuotes();
}

void SummaryFactRow::refreshQuotes() {
    // `quotes_.size()` is read before the new view is appended, so with 3 references the views get
    // the indexes 0, 1 and 2.
    while (showsQuotes() && quotes_.size() < fact_.references.size())
        layout()->addWidget(quotes_.emplace_back(new SummaryQuoteView(reading_, fact_, quotes_.size())));
    for (SummaryQuoteView* quote : quotes_) {
        if (showsQuotes())
            quote->refresh();
        else
            releaseFocus(quote);
        quote->setVisible(showsQuotes());
    }
}

} // namespace orvane
