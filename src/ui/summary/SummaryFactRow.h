#pragma once

#include "ui/summary/SummaryQuoteView.h"

class QCheckBox;

namespace orvane {

// One fact, with its quotes below it. They unfold by themselves while one of them is heard.
class SummaryFactRow : public QWidget {
public:
    // `fact` is one of the reading's.
    SummaryFactRow(SummaryReading& reading, const SummaryFact& fact);

    void refresh();

private:
    QWidget* makeStatement();
    bool showsQuotes() const { return expansion_.value_or(heard_); }
    void toggleQuotes();
    void refreshQuotes();

    SummaryReading& reading_;
    const SummaryFact& fact_;
    bool heard_ = false;
    // The user's own choice.
    std::optional<bool> expansion_;
    QCheckBox* done_ = nullptr;
    RevealedButton* toggle_;
    SummarySeekButton* seek_;
    // Made when they are first shown.
    std::vector<SummaryQuoteView*> quotes_;
};

} // namespace orvane
