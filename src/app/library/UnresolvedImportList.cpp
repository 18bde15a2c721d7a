/*
 * Reads the imports on a thread of their own when the library opens, and publishes them for the
 * user to discard. A discard holds the isMutating fact until the list has been read again and its
 * outcome is set.
 */
#include "app/library/UnresolvedImportList.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/FailureCause.h"
#include "app/LibrarySession.h"
#include "base/Log.h"
#include "local/library/LocalLibrary.h"

namespace orvane {

UnresolvedImportList::UnresolvedImportList(const AppContext& context) : context_(context) {
    context.session.addStep(InstallStep::captureRemnants, [this] { return reload(); });
}

Task<> UnresolvedImportList::reload() {
    const auto library = context_.session.library();
    auto listed =
        co_await attempt(runOnOwnThread([&] { return unresolvedImports(library->database(), library->paths()); }));
    // A read that failed leaves an empty list, not the rows of the read before.
    if (!bestEffort("library", [&] { set(imports_, unwrap(std::move(listed))); }))
        set(imports_, std::vector<UnresolvedImport>());
}

void UnresolvedImportList::discard(std::vector<Uuid> ids) {
    if (!canManageRecordings(context_.activity.facts())) {
        set(discardCause_, std::nullopt);
        // A refusal has no library cause, so that of an earlier discard is cleared first.
        return set(discardFailed_, true);
    }
    spawnLogged(context_.executor, remove(std::move(ids), context_.activity.hold(&ActivityFacts::isMutating)));
}

Task<> UnresolvedImportList::remove(std::vector<Uuid> ids, ScopeExit) {
    const auto library = context_.session.library();
    const auto outcome =
        co_await attempt(runOnOwnThread([&] { discardUnresolvedImports(library->database(), library->paths(), ids); }));
    // Read again even after a failure, and before the outcome is set, so that observers told of it
    // already find the new list.
    co_await reload();
    set(discardCause_, outcome ? std::nullopt : libraryCauseTextOf(exceptionOf(outcome.error())));
    set(discardFailed_, !bestEffort("library", [&] { unwrap(outcome); }));
}

} // namespace orvane
