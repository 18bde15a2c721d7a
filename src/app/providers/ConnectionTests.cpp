/*
 * Tries the draft being edited against its provider and turns the outcome into a notice. start()
 * checks canStart(), then hands run() a copy of the draft, the store and an activity hold. run()
 * awaits the test that add() registered for the purpose, and reports both here and to the
 * settings. When the settings invalidate tests, the job is cancelled and the notice cleared, while
 * busy_ falls only as run() ends.
 */
#include "app/providers/ConnectionTests.h"

#include "app/Activity.h"
#include "app/Admission.h"

namespace orvane {
namespace {

bool ActivityFacts::* busyFact(ProviderPurpose purpose) {
    return purpose == ProviderPurpose::summary    ? &ActivityFacts::summaryTestBusy
           : purpose == ProviderPurpose::realtime ? &ActivityFacts::realtimeTestBusy
                                                  : &ActivityFacts::postTestBusy;
}

} // namespace

ConnectionTests::ConnectionTests(const AppContext& context, ProviderSettingsController& settings)
    : context_(context), settings_(settings) {
    connect(&settings, &ProviderSettingsController::testsInvalidated, this, &ConnectionTests::invalidate);
}

bool ConnectionTests::canStart() const {
    const ProviderDraft* draft = settings_.currentDraft();
    return draft && offers(draft->fields.purpose) && draft->fields.needsKey() && !settings_.draftIssue() &&
           settings_.providers().canWrite() && !externalActive(context_.activity.facts());
}

void ConnectionTests::start() {
    if (!canStart())
        return;
    const ProviderDraft& draft = *settings_.currentDraft();
    set(notice_, std::nullopt);
    set(busy_, true);
    // The hold is moved into run()'s unnamed parameter, so the purpose's busy fact lasts as long
    // as the coroutine does.
    job_ = spawnLogged(context_.executor, run(draft, settings_.providers().store(),
                                              context_.activity.hold(busyFact(draft.fields.purpose))));
}

void ConnectionTests::invalidate() {
    job_.cancel();
    set(notice_, std::nullopt);
}

Task<> ConnectionTests::run(ProviderDraft draft, std::shared_ptr<ProviderSettingsStore> store, ScopeExit) {
    // Declared before the first check that can throw, so busy_ is cleared on success, failure and
    // cancellation alike.
    const ScopeExit ended([this] { set(busy_, false); });
    const auto stop = co_await currentStopToken();
    throwIfCancelled(stop);
    const ConnectionTest& test = tests_.at(draft.fields.purpose);
    const auto outcome = co_await attempt(test.run(draft, std::move(store)));
    // attempt() has caught whatever the test threw, so without this second check a cancelled test
    // could write a notice after invalidate() cleared it.
    throwIfCancelled(stop);
    set(notice_, outcome ? test.successNotice : test.failureNotice(exceptionOf(outcome.error())));
    settings_.noteTest(outcome ? "连接测试通过" : "连接测试失败", draft);
}

} // namespace orvane
