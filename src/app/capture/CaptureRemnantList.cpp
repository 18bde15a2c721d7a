/*
 * Keeps the list of remnants in step with the library and deletes the ones chosen. Reading and
 * deleting run on their own threads. The install step, the follow-up to a recording action and a
 * discard all end in reload().
 */
#include "app/capture/CaptureRemnantList.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/FailureCause.h"
#include "app/LibrarySession.h"
#include "app/capture/LibraryCaptures.h"
#include "app/library/RecordingActions.h"
#include "base/Log.h"

namespace orvane {

CaptureRemnantList::CaptureRemnantList(const AppContext& context, const LibraryCaptures& captures,
                                       RecordingActions& actions)
    : context_(context), captures_(captures) {
    context.session.addStep(InstallStep::captureRemnants, [this] { return reload(); });
    actions.addFollowUp([this](RecordingActions::Action) { return reloadAfterAction(); });
}

Task<> CaptureRemnantList::reload() {
    const auto library = captures_.library();
    auto listed = co_await attempt(runOnOwnThread([&] { return captureRemnants(*library); }));
    // A failed reading empties the list, so pieces from an earlier reading are not left on offer.
    if (!bestEffort("capture", [&] { set(remnants_, unwrap(std::move(listed))); }))
        set(remnants_, std::vector<CaptureRemnant>());
}

Task<std::optional<std::string>> CaptureRemnantList::reloadAfterAction() {
    co_await reload();
    co_return std::nullopt;
}

void CaptureRemnantList::discard(std::vector<Uuid> ids) {
    if (!canManageRecordings(context_.activity.facts())) {
        set(discardCause_, std::nullopt);
        return set(discardFailed_, true);
    }
    spawnLogged(context_.executor, remove(std::move(ids), context_.activity.hold(&ActivityFacts::isMutating)));
}

// The unnamed parameter keeps the mutating hold for the whole coroutine, through the rereading and
// the setting of the outcome.
Task<> CaptureRemnantList::remove(std::vector<Uuid> ids, ScopeExit) {
    const auto library = captures_.library();
    const auto outcome = co_await attempt(runOnOwnThread([&] { discardCaptureRemnants(*library, ids); }));
    // Reread even after a failure, since some of the pieces may already be gone.
    co_await reload();
    set(discardCause_, outcome ? std::nullopt : libraryCauseTextOf(exceptionOf(outcome.error())));
    set(discardFailed_, !bestEffort("capture", [&] { unwrap(outcome); }));
}

} // namespace orvane
