#pragma once

#include "app/Observable.h"
#include "base/Job.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

class Activity;
class Notice;

// Work that quitting would cut short. `request` is a summary or a transcription that a provider may bill and whose
// answer would be lost. `agentShare` is a withdrawal from agents that could not be carried out.
enum class QuitWork { capture, live, import, exporting, request, agentShare };

// The question asked before quitting during such work.
struct QuitPrompt {
    QuitWork work;
    std::string message;
    std::string detail;
    std::string quitLabel;
    std::string stayLabel;

    bool operator==(const QuitPrompt&) const = default;
};

// Decides when the program may end: never while something that would be lost still runs. It learns what runs from
// Activity; features add how their work is stopped. The shell shows prompt() and exits on approved().
class QuitGate : public Observable {
    Q_OBJECT

public:
    QuitGate(ExecutorPtr executor, Activity& activity, Notice& notice);

    // How to stop a capture, an import or an export once the user has agreed, and how to have the live text of a
    // saved recording end soon. `stop` sets its facts before it returns, apart from the live text's.
    void setStop(QuitWork work, std::function<void()> stop);
    // Asked once no such work is left, and again after the closers. False calls the quit off: the feature then asks
    // its own question, and calls requestQuit() when that is settled.
    void addVeto(std::function<bool()> allowsQuit);
    // Ends work that needs no question. Awaited while speaker or title work holds a source or a model; if it still
    // does afterwards, the quit is off.
    void addCloser(std::function<Task<>()> close);

    void requestQuit();
    // For a signal or a logout: stops and saves the work, and approves whatever comes of that.
    void quitWithoutAsking();

    const std::optional<QuitPrompt>& prompt() const { return prompt_; }
    void answerPrompt(bool quit);

    // Whether the program has to stay although its last window has closed.
    bool outlivesWindows() const;
    // Why the window has to come back: what keeps the program can no longer end without the user.
    std::optional<std::string> strandedReason() const;

Q_SIGNALS:
    void approved();
    // The shell emits it. Features end what belongs to that window.
    void mainWindowClosed();

private:
    // One wait for a stopped recording to be saved.
    struct Wait {
        Job<> timeLimit;
        bool sawSaving = false;
        bool sawStopped = false;
        // Whether the live text has been told to end soon.
        bool askedLiveToEnd = false;
    };

    void stop(QuitWork work);
    void followWork();
    void beginWait();
    void checkWait();
    void endWait();
    // Says whether the reason was shown.
    bool abandonWait(std::string reason);
    void withdrawUnsavedOnceSettled();
    Task<> abandonWaitWhenLate();
    void closeAndApprove();
    Task<> runClosers();
    bool vetoed() const;

    const ExecutorPtr executor_;
    Activity& activity_;
    Notice& notice_;
    std::map<QuitWork, std::function<void()>> stops_;
    std::vector<std::function<bool()>> vetoes_;
    std::vector<std::function<Task<>()>> closers_;
    std::optional<QuitPrompt> prompt_;
    std::optional<Wait> wait_;
    Job<> closing_;
    bool unconditional_ = false;
    bool awaitingErase_ = false;
    // The notice says that a recording was not saved.
    bool saidUnsaved_ = false;
};

} // namespace orvane
