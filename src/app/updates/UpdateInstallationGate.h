#pragma once

#include "base/Job.h"

#include <functional>
#include <memory>

namespace orvane {

// Holds the installation of a downloaded release back until the application is idle. Main thread only.
class UpdateInstallationGate {
public:
    // The predicate comes from the program entry; until then nothing installs.
    explicit UpdateInstallationGate(ExecutorPtr executor);
    // A postponed installation then never runs.
    ~UpdateInstallationGate();
    UpdateInstallationGate(const UpdateInstallationGate&) = delete;
    UpdateInstallationGate& operator=(const UpdateInstallationGate&) = delete;

    // Whether the application may install now. Asked on the main thread, every 200 milliseconds while postponed.
    void setCanInstall(std::function<bool()> canInstall) { *canInstall_ = std::move(canInstall); }
    bool canInstall() const { return (*canInstall_)(); }

    // False when `install` may run now, for the caller to run. True when it was postponed: the gate runs it once
    // the predicate holds. A later call replaces an earlier postponement.
    bool postpone(std::function<void()> install);
    bool isPending() const { return pending_.isRunning(); }
    // Drops the postponed installation.
    void cancelPending();

    static constexpr Duration pollInterval = 200ms;

private:
    using Predicate = std::function<bool()>;

    const ExecutorPtr executor_;
    // Shared with the waiting task, which holds it weakly.
    const std::shared_ptr<Predicate> canInstall_ = std::make_shared<Predicate>([] { return false; });
    Job<> pending_;
};

} // namespace orvane
