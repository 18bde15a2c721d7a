#pragma once

#include "local/capture/CaptureLibrary.h"
#include "support/platform/PrivateSoundServer.h"
#include "support/ui/SettingsTest.h"

namespace orvane::test {

// The main window at a sound server of its own.
class CaptureJourney : public SettingsTest {
protected:
    static constexpr double voice = 500;
    static constexpr double call = 1300;
    static constexpr double music = 2100;
    // The abrupt edge of a recording passes for any tone for a moment.
    static constexpr double trace = 0.05;

    ~CaptureJourney() override {
        application.reset();
        app.quit();
    }

    CaptureController& controller() { return app->capture.controller(); }
    // What the recorder has taken so far. A busy machine takes what was heard seconds after the clock has laid it in
    // the file, so this tells how far the capture has grown, and marks no moment of the test there: such a moment is
    // found by the clock, from where a sound that it began or ended lies.
    double recorded() { return controller().snapshot().duration(); }
    // By the clock that the recording is laid along.
    static Instant now() { return systemClock()->now(); }
    // Where `moment` lies in the latest recording, if it has no pause, from the earliest to the latest: its first frame
    // was heard after the click that started it, and before it showed that it recorded.
    std::pair<double, double> placeOf(Instant moment) const {
        return {toSeconds(moment - began_), toSeconds(moment - clicked_)};
    }

    // A wait that fails ends the test there, with what the window shows: what follows it would only wait in vain.
    void waitFor(CaptureStatus status) {
        if (!waitUntil([&] { return controller().snapshot().status == status && !controller().transitioning(); }))
            fail(fmt::format("the capture is not {}", rawValue(status)));
    }
    // Lets the capture grow by `seconds`.
    void recordFor(double seconds) {
        const double target = recorded() + seconds;
        if (!waitUntil([&] { return recorded() >= target; }))
            fail(fmt::format("the capture did not grow by {} s", seconds));
    }
    [[noreturn]] void fail(const std::string& what) {
        // The window tells of the latest change once the loop has passed it on.
        QCoreApplication::processEvents();
        throw std::runtime_error(fmt::format("{}: {}", what, visibleText(window())));
    }
    void waitForEnd(const ChildProcess& player) {
        if (!waitUntil([&] { return player.exitStatus().has_value(); }))
            fail(fmt::format("process {} did not end", player.id()));
    }

    // `scope` is the row of the source picker, for the modes that have one.
    void record(CaptureSourceMode mode = CaptureSourceMode::microphone, const UiText& scope = "整个系统") {
        clicked_ = now();
        app->capture.setCaptureSourceMode(mode);
        click(window(), "开始录音");
        if (mode != CaptureSourceMode::microphone)
            pickSource(scope);
        // A start that fails says so at once.
        const auto began = [&] {
            return !isOneOf(controller().snapshot().status, CaptureStatus::idle, CaptureStatus::requesting) &&
                   !controller().transitioning();
        };
        if (!waitUntil(began) || controller().snapshot().status != CaptureStatus::recording)
            fail(fmt::format("the capture did not start, it is {}", rawValue(controller().snapshot().status)));
        began_ = now();
    }
    // Chooses the row `scope` in the open source picker, and goes on.
    void pickSource(const UiText& scope) {
        auto& sources = find<QListView>(openSheet(), "音源");
        QModelIndexList rows;
        ASSERT_TRUE(waitUntil([&] {
            return !(rows = sources.model()->match(sources.model()->index(0, 0), Qt::DisplayRole, QString(scope)))
                        .empty();
        }));
        clickAt(*sources.viewport(), sources.visualRect(rows.front()).center());
        click(openSheet(), "开始录音");
    }

    // The recording that is selected once the capture has ended.
    // Also when the stop has not yet reached the controller, which then still records.
    LibraryItemPtr saved() {
        const auto ended = [&] {
            return !isOneOf(controller().snapshot().status, CaptureStatus::requesting, CaptureStatus::recording,
                            CaptureStatus::paused, CaptureStatus::finalizing) &&
                   !app.facts().captureBusy && !app.facts().savingCapture;
        };
        if (!waitUntil(ended) || !app->browser.selectedItem())
            throw std::runtime_error("nothing was saved: " + visibleText(window()));
        return app->browser.selectedItem();
    }
    // A capture that holds no audio is thrown away at the stop, so a loaded machine that has not yet delivered any
    // would leave nothing to save: the stop waits for the first sound.
    LibraryItemPtr finish() {
        if (!waitUntil([&] { return recorded() > 0; }))
            throw std::runtime_error("nothing was recorded: " + visibleText(window()));
        click(window(), "完成录音");
        return saved();
    }

    Sound soundOf(const LibraryItem& item) { return readSound(app->session.library()->audioURL(item.id())); }
    Sound soundOf(const LibraryItem& item, CaptureSourceRole role) {
        const auto track = app->captures.library()->sourceExportInput(item.id(), role);
        return readSound(fmt::format("/proc/self/fd/{}", track.handle.get()));
    }

    PrivateSoundServer sound;

private:
    Instant clicked_{};
    Instant began_{};
};

} // namespace orvane::test
