#pragma once

#include "app/Observable.h"
#include "app/updates/SoftwareUpdater.h"
#include "app/updates/UpdateInstallationGate.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <string>

namespace orvane {

class Preferences;
struct AppState;

// What the self-updater stands on. The program takes standard(); a test points it at its own feed and bundle.
struct UpdaterServices {
    ExecutorPtr executor;
    // The bundle's information: the keys of core/updates/UpdateConfiguration.h. None stands for an empty one.
    std::shared_ptr<const Json> info;
    InstalledBundle bundle;
    NetworkRoute network;
    std::optional<Path> settingsFile;
    // Ends the program and starts the bundle's, once a release is in place.
    std::function<void()> relaunch;

    // This program's bundle and build, and the user's settings folder.
    static UpdaterServices standard(ExecutorPtr executor);
};

// The application's side of updating itself, for builds that are distributed directly: it starts the updater when
// the build's configuration is complete and safe, shows its state, and keeps a release from being installed while
// the application is busy. One lives for the whole run, made before the root state and ended after it, since its
// end drains the main executor. Main thread only.
class DirectUpdater : public Observable, public UpdaterDelegate {
public:
    explicit DirectUpdater(UpdaterServices services);
    ~DirectUpdater() override;

    bool canCheck() const { return canCheck_; }
    // The updater has started.
    bool available() const { return available_; }
    bool automaticChecks() const { return automaticChecks_; }
    const std::string& status() const { return status_; }

    // The updater and its windows; none in a build without updates, or after a failed start.
    SoftwareUpdater* controller() { return controller_.get(); }
    UpdateInstallationGate& installation() { return installation_; }

    // Both do nothing without an updater.
    void setAutomaticChecks(bool on);
    void checkForUpdates();
    // Whether a choice reached the disk is said, as for the other settings, by the running application's preferences.
    // Until they are given, and after they have gone, it is only logged.
    void reportSavesTo(Preferences& preferences);

    // The updater's questions and reports.
    bool shouldPostponeRelaunch(std::function<void()> install) override;
    void didFinishUpdateCycle(const std::optional<std::string>& error) override;
    void didAbort(const std::string& error) override;
    void didSaveChoice(const Outcome<void>& saved) override;

private:
    void mirror();

    UpdaterServices services_;
    bool canCheck_ = false;
    bool available_ = false;
    bool automaticChecks_ = false;
    std::string status_ = "此版本尚未配置更新服务";
    std::unique_ptr<SoftwareUpdater> controller_;
    QPointer<Preferences> preferences_;
    // After the updater, so that it goes first and a postponed installation never runs.
    UpdateInstallationGate installation_;
};

// The installation predicate of the running application: true only while `state` lives and no composition lock,
// unsaved provider draft, import or library change remains.
void installIdlePredicate(DirectUpdater& updater, AppState& state);

} // namespace orvane
