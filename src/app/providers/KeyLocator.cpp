/*
 * Finds the keyring collection of a key by asking the user. locate() owns the write guard and the
 * final notice; askAndReconcile() lists the collections, shows them through chooser_, and waits on
 * answer_ until answerChooser() resolves it. The chosen path is then prepared as a candidate and
 * reconciled with the key.
 */
#include "app/providers/KeyLocator.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "base/Log.h"
#include "local/providers/NativeCredentialStore.h"

namespace orvane {

KeyLocator::KeyLocator(const AppContext& context, const ProviderSettingsController& settings)
    : context_(context), settings_(settings), providers_(settings.providers()) {}

bool KeyLocator::canLocate(Uuid id) const {
    return providers_.canWrite() && !settings_.hasDirty() && !settings_.pendingIntent() &&
           std::ranges::count(providers_.saved().unlocated, id, &UnlocatedCredential::id) > 0 &&
           !compositionLocked(context_.activity.facts());
}

void KeyLocator::chooseCredentialBackend(Uuid id) {
    if (!canLocate(id))
        return;
    spawnLogged(context_.executor, locate(id, providers_.beginWrite()));
}

void KeyLocator::answerChooser(std::optional<std::string> collectionPath) {
    if (!chooser_)
        return;
    // Emptied before the answer is passed on, so a second call returns at the check above and
    // answer_ is resolved once.
    chooser_.reset();
    notify();
    answer_.resolve(std::move(collectionPath));
}

Task<> KeyLocator::locate(Uuid id, ScopeExit) {
    try {
        providers_.setNotice(co_await askAndReconcile(id));
    } catch (const std::exception& error) {
        logWarning("providers", "key not located: {}", error.what());
        providers_.setNotice(SettingsNotice::failure(isCancelled(error) ? "来源定位已取消，凭据未修改"
                                                                        : "来源未定位，凭据与待清理记录保留"));
    }
    // Reached on every outcome. It takes down a chooser that is still open because the job was
    // cancelled before an answer came.
    chooser_.reset();
    notify();
}

Task<SettingsNotice> KeyLocator::askAndReconcile(Uuid id) {
    // A new future for each request, made before the chooser appears, so an earlier answer cannot
    // settle this one.
    answer_ = {};
    chooser_ = co_await runOnOwnThread(NativeCredentialStore::candidates);
    notify();
    const auto path = co_await answer_.cancellable();
    // Dismissing the chooser is a normal return with its own notice, and nothing has been changed
    // by then.
    if (!path)
        co_return SettingsNotice::failure("来源选择已取消");
    auto candidate = co_await runOnOwnThread(
        [&](std::stop_token stop) { return NativeCredentialStore::prepareCandidate(*path, stop); });
    co_await providers_.reconcile(id, std::move(candidate));
    co_return SettingsNotice{SettingsNotice::Kind::backendLocated};
}

} // namespace orvane
