#pragma once

#include "ui/capture/CaptureViews.h"
#include "ui/kit/Surfaces.h"

namespace orvane {

// The sidebar's card before a recording: what to record, how to transcribe it, and the record button.
class CaptureEntryView : public Card {
public:
    CaptureEntryView(Workbench& workbench, const CaptureModels& models);

    QWidget* recordButton() const;

private:
    class Row;

    void fillTranscriptionMenu(QMenu& menu);
    void refresh();

    Workbench& workbench_;
    const CaptureModels models_;
    Row* source_;
    Row* transcription_;
    Row* record_;
};

} // namespace orvane
