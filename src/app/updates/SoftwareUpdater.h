#pragma once

#include "app/Observable.h"
#include "base/Job.h"
#include "base/Worker.h"
#include "local/updates/ReleaseChannel.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane {

class UserDefaults;

// Whoever the updater answers to. Every call comes on the main thread.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;

    // Asked when a checked release is unpacked and ready. `install` puts it in place and relaunches. True: the
    // delegate calls `install` itself later; false: the updater installs at once.
    virtual bool shouldPostponeRelaunch(std::function<void()> install) = 0;
    // A cycle began with a check and ended: with nothing new, a declined offer, an installation, or `error`.
    virtual void didFinishUpdateCycle(const std::optional<std::string>& error) = 0;
    // A release was accepted but could not be fetched, checked or unpacked.
    virtual void didAbort(const std::string& error) = 0;
    // A choice of the user's, such as automatic checks, reached the disk or did not; one that did not has given way
    // to the stored one.
    virtual void didSaveChoice(const Outcome<void>& saved) = 0;
};

// One of the updater's own windows: a question when there is `decline`, otherwise a message.
// What a downloaded update that could not be prepared says, with why where that is known.
std::string updatePreparationFailure(const std::exception& error);

struct UpdateWindow {
    std::string title;
    std::string detail;
    std::string confirm;
    std::optional<std::string> decline;

    bool operator==(const UpdateWindow&) const = default;
};

// The updater: it reads the signed feed, offers a newer release, downloads and checks it before unpacking, and
// installs it by replacing the bundle in one step. Main thread only; the network and the files are a worker's.
class SoftwareUpdater : public Observable {
public:
    struct Setup {
        ExecutorPtr executor;
        InstalledBundle bundle;
        NetworkRoute route;
        // Where the updater keeps its own choices, such as automatic checks; none keeps nothing.
        std::optional<Path> settingsFile;
        // Ends this process and starts the installed bundle's program.
        std::function<void()> relaunch;
        // How long between automatic checks.
        Duration checkInterval = 24h;
    };

    SoftwareUpdater(Setup setup, const UpdateConfiguration& configuration, UpdaterDelegate& delegate);
    ~SoftwareUpdater() override;

    // Fails with bundleNotOwned when the bundle is not the user's to replace. Afterwards checks may run.
    void start();

    // Whether a check may begin now: started, no cycle runs and no release waits to be installed.
    bool canCheck() const { return started_ && !cycle_.isRunning() && !prepared_; }
    bool automaticChecks() const { return automaticChecks_; }
    // Shows at once; the checks start or stop once the choice is stored. One that does not reach the disk gives way
    // to the stored one, and the checks go on as before.
    void setAutomaticChecks(bool on);

    // Checks at once, and tells the user also when nothing is new.
    void checkForUpdates();

    const std::optional<UpdateWindow>& window() const { return window_; }
    // The user's answer to the window, which then closes.
    void answerWindow(bool confirmed);

private:
    Task<> cycle(bool userInitiated);
    Task<> offerAndInstall(UpdateOffer offer);
    Task<> checkOnSchedule();
    Task<bool> ask(UpdateWindow window);
    void tell(bool userInitiated, UpdateWindow window);
    void beginCycle(bool userInitiated);
    void rescheduleChecks();
    // Starts or stops the checks as automaticChecks() says, leaving a running schedule be.
    void followAutomaticChecks();
    Task<> keepAutomaticChecks(bool on);
    // What the defaults hold: the file's choice, or a newer one on its way to it.
    bool chosenAutomaticChecks() const;
    void installAndRelaunch();

    Setup setup_;
    UpdaterDelegate& delegate_;
    std::unique_ptr<UserDefaults> defaults_;
    const std::shared_ptr<const ReleaseChannel> channel_;
    Worker worker_{"updates"};
    bool started_ = false;
    bool automaticChecks_ = false;
    std::optional<UpdateWindow> window_;
    std::optional<Future<bool>> answer_;
    std::unique_ptr<PreparedUpdate> prepared_;
    Job<> cycle_;
    Job<> schedule_;
};

} // namespace orvane
