/*
 * Builds a store for the library being opened and lets it recover its jobs on the worker before
 * the install step ends.
 */
#include "app/live/LiveJobs.h"

#include "app/LibrarySession.h"
#include "app/providers/ProviderSettings.h"
#include "local/live/RealtimeTranscriptionStore.h"

namespace orvane {

LiveJobs::LiveJobs(const AppContext& context, const ProviderSettings& providers)
    : session_(context.session), providers_(providers) {
    session_.addStep(InstallStep::live, [this] { return install(); });
}

Task<> LiveJobs::install() {
    store_ = std::make_shared<RealtimeTranscriptionStore>(session_.library(), providers_.store());
    auto recovered = co_await attempt(run([](RealtimeTranscriptionStore& store) { return store.recover(); }));
    if (!recovered) {
        // Kept for recoveryFailure() and then thrown on, so the install step fails as well.
        recoveryFailure_ = recovered.error();
        std::rethrow_exception(recoveryFailure_);
    }
    recovered_ = *recovered;
}

} // namespace orvane
