#pragma once

#include "app/AppState.h"
#include "platform/files/Files.h"
#include "support/base/Testing.h"
#include "support/platform/TestAudio.h"

namespace orvane::test {

// A whole AppState on a temporary home. `app->browser` reaches its members.
class TestApp {
public:
    enum class Launch { now, later };

    // Launch::now returns with the library open and every feature installed. With Launch::later, change `services`
    // or prepare the folders first: `app.services.executor = makeMainExecutor(manualClock);`.
    explicit TestApp(Launch when = Launch::now);

    // Ends the running state, if there is one, and builds a new one on the same home. The loop has not run yet, so
    // a test can still add steps.
    void construct();
    // construct(), and then waits for the opening to end.
    void launch();
    void waitForOpening();
    void quit() { state_.reset(); }

    AppState& operator*() { return state_.value(); }
    AppState* operator->() { return &state_.value(); }
    const ActivityFacts& facts() { return state_.value().activity.facts(); }

    // Runs `task` on the main executor to its end.
    template <class T>
    T run(Task<T> task) {
        return await(std::move(task), services.executor);
    }
    // Waits until no import and no change of the library runs, and the views have been told.
    void waitUntilAtRest();

    // A WAV file outside the library, named after `title`.
    Path soundFile(const std::string& title, const Sound& sound = tone(440, 0.1)) const;
    // Puts a recording into the library and refreshes the list, without selecting it.
    Uuid addRecording(const std::string& title, const Sound& sound = tone(440, 0.1));
    std::vector<std::string> visibleTitles();

    const TemporaryFolder home;
    AppServices services;

private:
    std::optional<AppState> state_;
};

} // namespace orvane::test
