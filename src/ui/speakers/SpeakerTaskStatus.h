#pragma once

#include "ui/speakers/SpeakerViewContext.h"

namespace orvane {

class Button;
class Label;
class ProgressBar;
class StatusBanner;

// The step of a running speaker operation, and its percentage where it has one.
struct SpeakerStep {
    std::string title;
    std::optional<int> percent;

    bool operator==(const SpeakerStep&) const = default;
};
SpeakerStep speakerStep(const SpeakerController& speaker);

// The banner of speaker work in a recording's detail: the running operation with its step and a cancel button,
// else the offer of the enhanced model for a recording too long for the built-in one, else the last notice.
// It shows nothing when none applies.
class SpeakerTaskStatus : public QWidget {
public:
    SpeakerTaskStatus(const SpeakerViewContext& context, Uuid recordingID, double scale = 1);

private:
    void refresh();

    SpeakerViewContext context_;
    const Uuid recordingID_;
    QWidget* running_;
    Label* pendingText_;
    Label* stepTitle_;
    ProgressBar* bar_;
    Label* percent_;
    Button* cancel_;
    QWidget* longRecording_;
    Label* longText_;
    Button* switch_;
    Button* download_;
    Label* notice_;
};

} // namespace orvane
