#pragma once

#include "ui/shell/WorkbenchView.h"

namespace orvane {

struct AppState;

// The whole interface over one root state, which must outlive it: the main window with every feature's views, and
// the way out of the program. The program ends on QuitGate::approved(), which this asks for when no window is left.
class Application : public QObject {
public:
    explicit Application(AppState& state);

    WorkbenchView& window() { return window_; }

    // For each launch, the first and those handed over: raises the window and follows `link`, unless it is empty.
    void activate(const std::string& link = {});

private:
    void presentQuitPrompt();
    void quitIfNothingIsLeft();

    AppState& state_;
    WorkbenchView window_;
    bool activated_ = false;
};

} // namespace orvane
