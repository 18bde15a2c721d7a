#pragma once

#include "ui/kit/Button.h"
#include "ui/summary/SummaryReading.h"

namespace orvane {

class Label;

// Plays the recording from a quote of `fact`. It is hidden without one.
class SummarySeekButton : public Button {
public:
    SummarySeekButton(SummaryReading& reading, const SummaryFact& fact);

    void setCue(const SummaryCue* cue);

private:
    SummaryReading& reading_;
    const SummaryFact& fact_;
    SummaryCue::ID cue_;
};

// What a control of one item is called: every item has one like it, which a reader tells apart only by the item.
UiText nameForItem(std::string_view control, const SummaryFact& fact);

// A symbol that shows only while the pointer is over `area`, while it has the focus, or while it is pinned.
class RevealedButton : public IconButton {
public:
    RevealedButton(QWidget* area, std::string_view symbol, const UiText& name, Action action);

    void setLook(Tone tone, bool pinned);

protected:
    bool event(QEvent* event) override;

private:
    void refresh();

    Tone tone_ = tone::tertiaryInk;
    bool pinned_ = false;
    bool hovered_ = false;
};

// One quote that backs a fact: who said it, where it lies, and the way to the text around it.
class SummaryQuoteView : public QWidget {
public:
    SummaryQuoteView(SummaryReading& reading, const SummaryFact& fact, std::size_t index);

    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const SummaryReference& reference() const { return fact_.references[index_]; }
    void showContext();

    SummaryReading& reading_;
    const SummaryFact& fact_;
    const std::size_t index_;
    Label* speaker_;
    RevealedButton* context_;
    SummarySeekButton* seek_;
    Label* unplaced_;
};

} // namespace orvane
