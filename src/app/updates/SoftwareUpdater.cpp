/*
 * Runs one update cycle at a time as a coroutine on the main executor. A cycle checks the channel
 * on the worker, asks the user, prepares the release on the worker, and then either installs it or
 * leaves a callback with the delegate that does so later. While prepared_ is set, canCheck()
 * refuses further cycles. Beside this, a schedule starts cycles at intervals for as long as
 * automatic checks are on. Windows are plain state: ask() and tell() set window_, and
 * answerWindow() closes it.
 */
#include "app/updates/SoftwareUpdater.h"

#include "app/FailureCause.h"
#include "base/Log.h"
#include "base/ScopeExit.h"
#include "platform/settings/UserDefaults.h"

#include <QPointer>

namespace orvane {
namespace {

// The choice is stored under this key; with another key an earlier choice would no longer be found
// and the checks would be off.
constexpr std::string_view automaticChecksKey = "updates.automaticChecks";

} // namespace

// Why it could not be prepared, where that is known: the folder beside the program, where it is written, full or
// read-only, or the link to the server.
std::string updatePreparationFailure(const std::exception& error) {
    return withCauseSentence(
        "下载的更新无法读取，或没有通过签名校验。",
        placeCauseTextOf(error, "安装位置").or_else([&] { return causeTextOf(error, "下载服务器"); }));
}

SoftwareUpdater::SoftwareUpdater(Setup setup, const UpdateConfiguration& configuration, UpdaterDelegate& delegate)
    : setup_(std::move(setup)),
      delegate_(delegate),
      channel_(std::make_shared<const ReleaseChannel>(configuration, setup_.bundle, setup_.route)) {
    if (setup_.settingsFile) {
        defaults_ = std::make_unique<UserDefaults>(*setup_.settingsFile);
        automaticChecks_ = chosenAutomaticChecks();
    }
}

SoftwareUpdater::~SoftwareUpdater() {
    // The coroutines use this object's members, so they are told to stop and then drained while
    // the members still exist. keepAutomaticChecks() has no job kept here, so the two cancels do
    // not reach it.
    cycle_.cancel();
    schedule_.cancel();
    setup_.executor->drain();
}

void SoftwareUpdater::start() {
    // Thrown before started_ is set, so after a failed start canCheck() stays false and no
    // schedule runs.
    if (!setup_.bundle.isOwnFolder())
        throw Error(UpdateError::bundleNotOwned, 0, setup_.bundle.folder.string());
    started_ = true;
    notify();
    rescheduleChecks();
}

void SoftwareUpdater::setAutomaticChecks(bool on) {
    set(automaticChecks_, on);
    if (defaults_)
        spawnLogged(setup_.executor, keepAutomaticChecks(on));
    else
        followAutomaticChecks();
}

Task<> SoftwareUpdater::keepAutomaticChecks(bool on) {
    // The value is read back instead of reusing `on`, as the user may have turned the switch again
    // during the write. Turned on and then quickly off, the first write to end finds the newer
    // "off" and does not flip the switch back.
    const auto saved = co_await defaults_->saveBoolean(automaticChecksKey, on);
    // After a failed write the defaults hold the file's choice again, which the next start will find.
    set(automaticChecks_, chosenAutomaticChecks());
    followAutomaticChecks();
    delegate_.didSaveChoice(saved);
}

bool SoftwareUpdater::chosenAutomaticChecks() const {
    // Needs defaults_, so it is called only where a settings file was given. Without a stored
    // choice automatic checks are off.
    return defaults_->boolean(automaticChecksKey).value_or(false);
}

void SoftwareUpdater::checkForUpdates() {
    if (canCheck())
        beginCycle(true);
}

void SoftwareUpdater::answerWindow(bool confirmed) {
    // Question and window are cleared before the answer is resolved, so that a window the waiting
    // coroutine opens next cannot be wiped here. A message has no answer_ and simply closes.
    const auto answer = std::exchange(answer_, std::nullopt);
    set(window_, std::nullopt);
    if (answer)
        answer->resolve(confirmed);
}

void SoftwareUpdater::beginCycle(bool userInitiated) {
    cycle_ = spawnLogged(setup_.executor, cycle(userInitiated));
    notify();
}

void SoftwareUpdater::followAutomaticChecks() {
    // A cancelled schedule that has not ended yet counts as stopped. One that already matches the
    // choice is left alone, since a new one would check at once instead of after the rest of the
    // interval.
    const bool scheduled = schedule_.isRunning() && !schedule_.isCancelled();
    if (scheduled != (started_ && automaticChecks_))
        rescheduleChecks();
}

void SoftwareUpdater::rescheduleChecks() {
    schedule_.cancel();
    if (started_ && automaticChecks_)
        schedule_ = spawnLogged(setup_.executor, checkOnSchedule());
}

Task<> SoftwareUpdater::checkOnSchedule() {
    for (;;) {
        // A turn that finds a cycle running or a release waiting is skipped, and the next try
        // comes a full interval later. The cycle is a job of its own, so cancelling the schedule
        // does not stop it.
        if (canCheck())
            beginCycle(false);
        co_await sleepFor(setup_.checkInterval);
    }
}

Task<> SoftwareUpdater::cycle(bool userInitiated) {
    const ScopeExit ended([this] { notify(); });
    std::optional<UpdateOffer> offer;
    try {
        offer =
            co_await worker_.run([channel = channel_](const std::stop_token& stop) { return channel->check(stop); });
    } catch (const Cancelled&) {
        // Cancellation is no failed check: it passes on without a window or a report.
        throw;
    } catch (const std::exception& error) {
        logWarning("updates", "check failed: {}", error.what());
        tell(userInitiated, {"无法检查更新", "更新源暂时无法读取，或没有通过签名校验。", "好", std::nullopt});
        delegate_.didFinishUpdateCycle(error.what());
        co_return;
    }
    if (!offer) {
        tell(userInitiated, {"当前已是最新版本", fmt::format("Orvane {} 是最新版本。", setup_.bundle.version.string()),
                             "好", std::nullopt});
        delegate_.didFinishUpdateCycle(std::nullopt);
        co_return;
    }
    co_await offerAndInstall(std::move(*offer));
}

Task<> SoftwareUpdater::offerAndInstall(UpdateOffer offer) {
    // The question appears for scheduled checks too, unlike the messages of tell(). Nothing here
    // remembers a refusal.
    const bool accepted = co_await ask({"有新版本可用",
                                        fmt::format("Orvane {} 已可安装，当前版本为 {}。安装后应用会重新打开。",
                                                    offer.version.string(), setup_.bundle.version.string()),
                                        "安装更新", "稍后"});
    if (!accepted) {
        delegate_.didFinishUpdateCycle(std::nullopt);
        co_return;
    }
    try {
        prepared_ = co_await worker_.run(
            [channel = channel_, offer](const std::stop_token& stop) { return channel->prepare(offer, stop); });
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& error) {
        logWarning("updates", "{} refused: {}", offer.version.string(), error.what());
        // Always shown, even if the check was automatic, because the user has accepted the offer
        // by now.
        tell(true, {"更新未能完成", updatePreparationFailure(error), "好", std::nullopt});
        delegate_.didAbort(error.what());
        co_return;
    }
    notify();
    // The delegate may keep this callback for long, so it must not assume that the updater still
    // lives.
    const auto install = [updater = QPointer(this)] {
        if (updater)
            updater->installAndRelaunch();
    };
    if (!delegate_.shouldPostponeRelaunch(install))
        installAndRelaunch();
}

void SoftwareUpdater::installAndRelaunch() {
    // Taking the release out of prepared_ makes a second call return without effect and lets
    // canCheck() allow new cycles again.
    std::shared_ptr<PreparedUpdate> prepared = std::move(prepared_);
    if (!prepared)
        return;
    notify();
    try {
        prepared->install();
    } catch (const std::exception& error) {
        logWarning("updates", "install failed: {}", error.what());
        worker_.post([prepared] mutable { prepared.reset(); });
        delegate_.didFinishUpdateCycle(error.what());
        return;
    }
    // The old bundle is removed away from the main thread.
    worker_.post([prepared] mutable { prepared.reset(); });
    // Reported before the relaunch, which ends the process.
    delegate_.didFinishUpdateCycle(std::nullopt);
    if (setup_.relaunch)
        setup_.relaunch();
}

Task<bool> SoftwareUpdater::ask(UpdateWindow window) {
    const Future<bool> answer;
    // Set before the window is shown, so that an answer given while observers are being told finds
    // its question.
    answer_ = answer;
    set(window_, std::optional(std::move(window)));
    co_return co_await answer.cancellable();
}

void SoftwareUpdater::tell(bool userInitiated, UpdateWindow window) {
    if (!userInitiated)
        return;
    // Closing a message must not answer an earlier question.
    answer_.reset();
    set(window_, std::optional(std::move(window)));
}

} // namespace orvane
