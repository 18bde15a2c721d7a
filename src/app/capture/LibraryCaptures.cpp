#include "app/capture/LibraryCaptures.h"

#include "app/LibrarySession.h"
#include "local/capture/CaptureRecovery.h"

namespace orvane {

LibraryCaptures::LibraryCaptures(const AppContext& context) : session_(context.session) {
    session_.addStep(InstallStep::captureRecovery, [this] { return recover(); });
}

Task<> LibraryCaptures::recover() {
    library_ = std::make_shared<CaptureLibrary>(session_.library());
    const auto report =
        co_await runOnOwnThread([this](const std::stop_token& stop) { return recoverCaptures(*library_, stop); });
    session_.reportCaptureRecovery(report.recovered, report.unresolved);
}

} // namespace orvane
