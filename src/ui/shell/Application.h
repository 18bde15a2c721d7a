#pragma once

#include "ui/shell/WorkbenchView.h"

namespace orvane {

struct AppState;
class DirectUpdater;

// The whole interface over one root state, which must outlive it: the main window with every feature's views, and
// the way out of the program. The program ends on QuitGate::approved(), which this asks for when no window is left.
// The updater installs nothing until the window has been shown once.
class Application : public QObject {
public:
    Application(AppState& state, DirectUpdater& updater);

    WorkbenchView& window() { return window_; }

    // For each launch, the first and those handed over: raises the window and follows `link`, unless it is empty.
    void activate(const std::string& link = {});

private:
    void presentQuitPrompt();
    void quitIfNothingIsLeft();
    void bringWindowBack(std::string reason);

    AppState& state_;
    DirectUpdater& updater_;
    WorkbenchView window_;
    bool activated_ = false;
};

// For a launch that runs no window of its own: shows a notice on its own until the user ends it.
void showLaunchNotice(const UiText& title, const UiText& message);

} // namespace orvane
