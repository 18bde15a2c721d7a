#pragma once

#include "app/Observable.h"
#include "app/summary/TranscriptQuestions.h"
#include "base/Job.h"
#include "ui/kit/Button.h"

namespace orvane {

class Popover;
class RealtimeController;
struct Workbench;

// Opens a popover for one question about a transcript: a saved recording's, or with `live` that of the capture in
// progress, whose excerpt can then be taken again as the meeting goes on. The question and the answer last as long as
// the button; closing the popover only cancels a request.
class AskTranscriptButton : public IconButton {
public:
    AskTranscriptButton(const Workbench& workbench, TranscriptQuestions& questions, const ProviderSettings& providers,
                        Uuid owner, std::function<TranscriptExcerpt()> excerpt, bool live = false);
    ~AskTranscriptButton() override;

private:
    struct Changes : Observable {
        using Observable::notify;
    };

    void open();
    QWidget* makeSetup(Popover* popover);
    QWidget* makeExcerpt();
    QWidget* makeAnswer();
    QWidget* makeQuestion();
    QWidget* makeSendRow();
    void refreshExcerpt();
    bool sendable() const;
    void ask();
    Task<> awaitAnswer(Task<std::expected<std::string, std::string>> answering);
    void cancel();

    const Workbench& workbench_;
    TranscriptQuestions& questions_;
    const ProviderSettings& providers_;
    const Uuid owner_;
    const bool live_;
    const std::function<TranscriptExcerpt()> excerpt_;
    TranscriptExcerpt source_;
    std::string question_;
    std::string answer_;
    std::optional<std::string> failure_;
    bool preview_ = false;
    Job<> task_;
    Changes changes_;
};

// Puts the button into the toolbar of each recording that has a transcript, and of the recording in progress while
// it is transcribed live.
void installTranscriptQuestions(Workbench& workbench, TranscriptQuestions& questions, const ProviderSettings& providers,
                                const RealtimeController& realtime);

} // namespace orvane
