/*
 * Holds one AppState over a temporary home and runs the event loop until the work a test started
 * has ended. The services are filled in first, since construct builds the state from them, and
 * launch adds the wait for the opening. A wait that runs out throws, so a test does not go on with
 * a half-open library.
 */
#include "support/app/TestApp.h"

#include "app/MainExecutor.h"
#include "local/library/LocalLibrary.h"

#include <QCoreApplication>

namespace orvane::test {

TestApp::TestApp(Launch when) {
    services.libraryFolder = home / "data/Orvane";
    services.settingsFile = home / "config/Orvane/settings.json";
    services.executor = makeMainExecutor();
    if (when == Launch::now)
        launch();
}

void TestApp::construct() {
    state_.emplace(services);
}

void TestApp::launch() {
    construct();
    waitForOpening();
}

void TestApp::waitForOpening() {
    if (!waitUntil([&] { return state_->session.settled(); }))
        throw std::runtime_error("the opening did not end");
}

void TestApp::waitUntilAtRest() {
    if (!waitUntil([&] { return !facts().isImporting && !facts().isMutating; }))
        throw std::runtime_error("the library did not come to rest");
    // Delivers the events that are still queued, so that the views hear of the last change.
    QCoreApplication::processEvents();
}

Path TestApp::soundFile(const std::string& title, const Sound& sound) const {
    return writeSound(home / (title + ".wav"), sound);
}

Uuid TestApp::addRecording(const std::string& title, const Sound& sound) {
    // The source file has a random name, so two recordings may share a title without sharing a
    // file.
    const auto id = state_->session.library()->importAudio(soundFile(Uuid::random().string(), sound), title).id;
    run(state_->browser.refresh());
    return id;
}

std::vector<std::string> TestApp::visibleTitles() {
    std::vector<std::string> titles;
    for (const auto& item : state_->browser.visibleItems())
        titles.push_back(item->recording.title);
    return titles;
}

} // namespace orvane::test
