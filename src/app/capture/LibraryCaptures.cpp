#include "app/capture/LibraryCaptures.h"

#include "app/FailureCause.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "base/Log.h"
#include "local/capture/CaptureRecovery.h"

namespace orvane {

namespace {

// Keeps why the tracks could not be read, for what tells of the recording.
void readSourceCapture(const CaptureLibrary& library, LibraryItem& item) {
    auto read = outcomeOf([&] { return library.sourceCapture(item.id()); });
    if (read)
        return void(item.sourceCapture = std::move(*read));
    const auto& error = exceptionOf(read.error());
    logWarning("capture", "the tracks of a recording cannot be read: {}", error.what());
    item.sourceCaptureCause = heldLibraryCauseTextOf(error);
}

// The recovery settles only the archives that have a journal: without one it leaves the recordings as they are.
bool holdsJournals(const SafeLibraryPaths& paths) {
    return std::ranges::any_of(std::array{LibraryFolder::CaptureJournals, LibraryFolder::SourceJournals},
                               [&](LibraryFolder folder) { return !paths.names(folder).empty(); });
}

} // namespace

LibraryCaptures::LibraryCaptures(const AppContext& context) : session_(context.session) {
    session_.addStep(InstallStep::captureRecovery, [this] { return recover(); });
    // The list is read before the recovery too, when library_ is not there yet. One unreadable record must not hide
    // the whole library.
    context.browser.addItemReader([this](LocalLibrary&, std::span<LibraryItem> items) {
        const CaptureLibrary library(session_.library());
        for (auto& item : items)
            if (item.local.captureKind)
                readSourceCapture(library, item);
    });
}

Task<> LibraryCaptures::recover() {
    library_ = std::make_shared<CaptureLibrary>(session_.library());
    const auto [report, hadJournals] = co_await runOnOwnThread([this](const std::stop_token& stop) {
        const bool journals = holdsJournals(library_->paths());
        return std::pair(recoverCaptures(*library_, stop), journals);
    });
    session_.reportCaptureRecovery(report.recovered, report.unresolved, hadJournals);
}

} // namespace orvane
