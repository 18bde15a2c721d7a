#pragma once

#include "app/export/AudioEditing.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/Sheet.h"

namespace orvane {

class SelectionAudio;

// The sheet in which a span of a recording is picked, heard and saved as a new recording.
class RecordingEditor : public Sheet {
public:
    RecordingEditor(QWidget* parent, AudioEditing& editing, const SelectionAudio& audio, PlaybackController& playback);

    // While a save runs, backing out stops it and keeps the sheet.
    void reject() override;

private:
    QLayout* makeHeader();
    QWidget* makeTitleField();
    QLayout* makeLengthRow();
    QLayout* makeBoundary(Boundary boundary);
    QLayout* makeListeningRow();
    QLayout* makeFooter();
    bool saving() const { return editing_.saveFraction().has_value(); }
    void follow(const Action& refresh);

    AudioEditing& editing_;
    PlaybackController& playback_;
};

} // namespace orvane
