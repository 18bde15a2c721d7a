#pragma once

#include "app/summary/SummaryRequests.h"
#include "ui/kit/Kit.h"

namespace orvane {

class RecordingDetail;

// The foot of the summary tab: which transcript, and which range of it, the next summary is made from.
class SummarySourceControls : public QWidget {
public:
    SummarySourceControls(const RecordingDetail& detail, SummaryRequests& requests);

    // Asks for a summary of what is chosen here. The caller places it, and deletes it no later than this.
    Button* makeGenerateButton(const UiText& text, Button::Role role);

private:
    QWidget* makeOptions();
    QWidget* makeStatus();
    std::optional<SummaryTextRange> selectedRange() const;
    bool validRange() const;
    void seedRange();
    void showPreview();
    void refresh();
    void refreshStatus();

    const RecordingDetail& detail_;
    SummaryRequests& requests_;
    bool expanded_ = false;
    // The range is seeded once for each kind in turn, so that edits outlast a reload.
    std::optional<SummarySourceKind> seededKind_;

    std::vector<Button*> generateButtons_;
    Button* toggle_;
    Button* regenerate_;
    QWidget* options_;
    Picker* kind_;
    QCheckBox* scoped_;
    TextField* start_;
    TextField* end_;
    QWidget* range_;
    QWidget* status_;
    Label* count_;
    Label* tooLong_;
    Label* advice_;
    Button* preview_;
};

} // namespace orvane
