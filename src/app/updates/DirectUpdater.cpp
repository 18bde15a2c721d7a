/*
 * Connects the updater to the application's visible state. A SoftwareUpdater is created only when
 * the build's configuration is accepted; its changes are then copied into canCheck_ and
 * automaticChecks_ by mirror(). In the other direction the updater calls back through the delegate
 * methods: an installation first passes the gate, and a finished or aborted cycle drops whatever
 * the gate still holds and sets the status text. Without a controller the commands do nothing.
 */
#include "app/updates/DirectUpdater.h"

#include "app/Admission.h"
#include "app/AppState.h"
#include "app/Preferences.h"
#include "base/Json.h"
#include "base/Log.h"
#include "local/updates/BundleInfo.h"
#include "platform/files/Places.h"

namespace orvane {

UpdaterServices UpdaterServices::standard(ExecutorPtr executor) {
    UpdaterServices services;
    services.executor = std::move(executor);
    services.info = std::make_shared<const Json>(bundleInfo());
    // A bundle version that does not parse becomes a default UpdateVersion instead of an error.
    services.bundle = {places::bundle(), UpdateVersion::parse(places::bundleVersion()).value_or(UpdateVersion())};
    services.settingsFile = places::configHome() / "Orvane" / "updates.json";
    return services;
}

DirectUpdater::DirectUpdater(UpdaterServices services)
    : services_(std::move(services)), installation_(services_.executor) {
    const auto configuration = UpdateConfiguration::from(services_.info ? *services_.info : Json::object());
    // From here on controller_ stays null and status_ keeps its initial text, so each use of
    // controller_ has to allow for null.
    if (!configuration)
        return;
    // The updater's constructor only stores the reference to its delegate, so no callback reaches
    // this object before it is complete.
    controller_ = std::make_unique<SoftwareUpdater>(SoftwareUpdater::Setup{services_.executor, services_.bundle,
                                                                           services_.network, services_.settingsFile,
                                                                           services_.relaunch},
                                                    *configuration, *this);
    controller_->onChange(this, [this] { mirror(); });
    mirror();
    try {
        controller_->start();
        available_ = true;
        status_ = "官网下载版";
    } catch (const std::exception& error) {
        logWarning("updates", "the updater did not start: {}", error.what());
        status_ = "更新服务暂不可用，请稍后重新打开应用";
        // Once the controller is gone mirror() returns early, so the two mirrored values have to
        // be cleared by hand.
        controller_.reset();
        canCheck_ = false;
        automaticChecks_ = false;
    }
}

DirectUpdater::~DirectUpdater() {
    // Cancelled first, because the updater's destructor drains the executor and a waiting
    // installation must not go ahead there.
    installation_.cancelPending();
    controller_.reset();
}

void DirectUpdater::mirror() {
    if (!controller_)
        return;
    set(canCheck_, controller_->canCheck());
    set(automaticChecks_, controller_->automaticChecks());
}

void DirectUpdater::setAutomaticChecks(bool on) {
    if (controller_)
        controller_->setAutomaticChecks(on);
}

void DirectUpdater::checkForUpdates() {
    if (canCheck_ && controller_)
        controller_->checkForUpdates();
}

bool DirectUpdater::shouldPostponeRelaunch(std::function<void()> install) {
    const bool postponed = installation_.postpone(std::move(install));
    if (postponed)
        set(status_, std::string("录音或处理完成后安装更新"));
    return postponed;
}

void DirectUpdater::didFinishUpdateCycle(const std::optional<std::string>& error) {
    installation_.cancelPending();
    set(status_, std::string(error ? "更新检查已结束，当前版本保持可用" : "官网下载版"));
}

void DirectUpdater::didAbort(const std::string&) {
    installation_.cancelPending();
    set(status_, std::string("更新未完成，当前版本保持可用"));
}

void DirectUpdater::reportSavesTo(Preferences& preferences) {
    preferences_ = &preferences;
}

void DirectUpdater::didSaveChoice(const Outcome<void>& saved) {
    // The switch still shows the user's turn when the choice that gave way to the stored one never reached the
    // mirror, so the section is told in any case.
    mirror();
    notify();
    if (preferences_)
        preferences_->reportSaved(saved);
}

void installIdlePredicate(DirectUpdater& updater, AppState& state) {
    // The updater outlives the root state, so the gate can still ask after the state has gone. The
    // pointers are then null and the answer is no.
    updater.installation().setCanInstall([activity = QPointer(&state.activity), settings = QPointer(&state.settings)] {
        if (!activity || !settings)
            return false;
        const ActivityFacts& facts = activity->facts();
        return !compositionLocked(facts) && !settings->hasDirty() && !facts.isImporting && !facts.isMutating;
    });
}

} // namespace orvane
