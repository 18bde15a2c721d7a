#include "app/live/LiveJobs.h"

#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/providers/ProviderSettings.h"
#include "local/live/RealtimeDocuments.h"
#include "local/live/RealtimeTranscriptionStore.h"

namespace orvane {

LiveJobs::LiveJobs(const AppContext& context, const ProviderSettings& providers)
    : session_(context.session), providers_(providers) {
    session_.addStep(InstallStep::live, [this] { return install(); });
    context.browser.addItemReader(
        [cache = std::make_shared<RealtimeDocumentCache>()](LocalLibrary& library, std::span<LibraryItem> items) {
            std::vector<Uuid> ids;
            for (const auto& item : items)
                ids.push_back(item.id());
            auto documents = cache->read(library, ids);
            for (auto& item : items)
                item.recording.realtimeTranscript = std::move(documents[item.id()]);
        });
}

Task<> LiveJobs::install() {
    store_ = std::make_shared<RealtimeTranscriptionStore>(session_.library(), providers_.store());
    auto recovered = co_await attempt(run([](RealtimeTranscriptionStore& store) { return store.recover(); }));
    if (!recovered) {
        recoveryFailure_ = recovered.error();
        std::rethrow_exception(recoveryFailure_);
    }
    recovered_ = *recovered;
}

} // namespace orvane
