#pragma once

#include "app/desktop/SingleInstance.h"
#include "app/updates/DirectUpdater.h"
#include "support/app/TestApp.h"
#include "support/ui/UiTest.h"
#include "ui/shell/Application.h"

#include <QListView>

namespace orvane::test {

// The base of journeys: the real main window over a whole AppState on a temporary home.
// Prepare what is needed (`app.services`, a sound server, files), then call launch().
class WindowTest : public UiTest {
protected:
    // Opens the library and shows the window. A second call is a restart on the same home.
    void launch();

    WorkbenchView& window() { return application->window(); }

    // The sidebar's list.
    QListView& list();
    std::vector<std::string> rows();
    void clickRow(const std::string& title, Qt::KeyboardModifiers modifiers = {});
    void openRowMenu(const std::string& title);
    // The selected recording's title; empty unless exactly one is selected.
    std::string selectedTitle();

    // Screenshots at the preferred size, and as `<name>-small` at the smallest.
    void screenshots(const std::string& name);

    // Claims the library for this window, as the program does at its start, before `link` is followed. Later
    // launches hand their links to the window.
    void claimInstance(const std::string& link = {});
    // Launches the real program with `link`, as the desktop does; it hands the link to this window and ends.
    void openFromDesktop(const std::string& link);

    // Made by the first launch, or the first call, from `updaterServices`, whose executor is then the app's; it
    // outlives the app.
    DirectUpdater& theUpdater();
    UpdaterServices updaterServices;
    std::optional<DirectUpdater> updater;
    TestApp app{TestApp::Launch::later};
    // Runs after the state is built and before the library opens, at each launch.
    std::function<void()> beforeOpening;
    std::optional<Application> application;
    // After the application, which it calls.
    std::unique_ptr<SingleInstance> instance;
    // How often the quit gate has let the program end.
    int quitsApproved = 0;

private:
    QPoint rowPosition(const std::string& title);
};

} // namespace orvane::test
