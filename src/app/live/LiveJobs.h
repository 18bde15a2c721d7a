#pragma once

#include "app/AppContext.h"
#include "base/Worker.h"

namespace orvane {

class ProviderSettings;
class RealtimeTranscriptionStore;

// The stored live jobs of the open library. Those that a crash left running are marked as interrupted at launch.
class LiveJobs {
public:
    LiveJobs(const AppContext& context, const ProviderSettings& providers);

    // How many jobs were marked. Nothing when that failed, and then no job may be run.
    // An InstallStep::live that is added after this object was built can rely on it.
    std::optional<int> recovered() const { return recovered_; }
    // What kept them from being marked, where it failed.
    const std::exception_ptr& recoveryFailure() const { return recoveryFailure_; }

    // Calls `function(store)` off the main thread, first in, first out. Only once recovered() has a value.
    template <class Function>
    auto run(Function function) {
        return worker_.run([store = store_, function = std::move(function)] mutable { return function(*store); });
    }

private:
    Task<> install();

    LibrarySession& session_;
    const ProviderSettings& providers_;
    std::shared_ptr<RealtimeTranscriptionStore> store_;
    std::optional<int> recovered_;
    std::exception_ptr recoveryFailure_;
    Worker worker_{"live-jobs"};
};

} // namespace orvane
