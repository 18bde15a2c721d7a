/*
 * Drives sign-in, code requests, account reads and sign-out at the hosted service for the settings
 * page. Each public action checks its condition and passes a coroutine to perform(), which lets
 * one through at a time; run() then awaits it, turns an exception into the notice and ends the
 * busy state. Calls to the client go to a thread of their own, and the fields shown are changed
 * after those calls return.
 */
#include "app/hosted/HostedAccount.h"

#include "app/Activity.h"
#include "app/FailureCause.h"
#include "app/post/TranscriptionController.h"
#include "base/Text.h"
#include "core/hosted/ManagedFailure.h"
#include "local/hosted/ManagedClient.h"
#include "local/hosted/NativeManagedVault.h"

#include <algorithm>

namespace orvane {
namespace {

constexpr std::chrono::seconds resendInterval{60};
constexpr std::size_t codeDigits = 6;

} // namespace

HostedAccount::HostedAccount(const AppContext& context, TranscriptionController& transcription) : context_(context) {
    // An origin that cannot be made into an endpoint leaves client_ null, which origin() reports
    // as no service.
    const auto endpoint = outcomeOf([&] { return ManagedEndpoint(context.services.managedOrigin); });
    if (!endpoint)
        return;
    client_ =
        std::make_shared<ManagedClient>(*endpoint, std::make_shared<NativeManagedVault>(), context.services.network);
    transcription.setManagedClient(client_);
}

std::optional<std::string> HostedAccount::origin() const {
    return client_ ? std::optional(client_->endpoint().origin()) : std::nullopt;
}

void HostedAccount::restore() {
    email_.clear();
    otp_.clear();
    perform(readStoredSession());
}

void HostedAccount::setEmail(std::string_view typed) {
    set(email_, text::lowercased(text::trim(typed)));
}

void HostedAccount::send() {
    if (canSend())
        perform(sendCode(email_));
}

bool HostedAccount::canLogin() const {
    // Exactly six ASCII digits: "012345" passes, "12345" and "12 456" do not.
    const bool wellFormed =
        otp_.size() == codeDigits && std::ranges::all_of(otp_, [](char c) { return c >= '0' && c <= '9'; });
    return wellFormed && email_.contains('@') && !context_.activity.facts().transcriptionBusy;
}

void HostedAccount::login() {
    if (canLogin())
        perform(signIn(email_, otp_));
}

void HostedAccount::refresh() {
    // While it is unknown whether a sign-in is stored, the stored session has to be read before
    // the account.
    perform(sessionUnknown_ ? readStoredSession() : readAccount());
}

bool HostedAccount::canLogout() const {
    return !context_.activity.facts().transcriptionBusy;
}

void HostedAccount::logout() {
    if (canLogout())
        perform(signOut());
}

void HostedAccount::perform(Task<> action) {
    // Tests and sets in one step. An ignored action returns before the notice is cleared, so the
    // running one is undisturbed.
    if (std::exchange(busy_, true))
        return;
    notice_.reset();
    notify();
    spawnLogged(context_.executor, run(std::move(action)));
}

Task<> HostedAccount::run(Task<> action) {
    try {
        co_await std::move(action);
    } catch (const std::exception& error) {
        // A failure without a code of its own counts as unavailable, so it does not sign the user
        // out.
        const auto failure = errorCode<ManagedFailure>(error).value_or(ManagedFailure::unavailable);
        if (failure == ManagedFailure::loginRequired)
            showSignedOut();
        if (!isCancelled(error))
            notice_ = hostedFailureText(error, true);
    }
    set(busy_, false);
}

Task<> HostedAccount::readStoredSession() {
    // The failure is held as a value so that sessionUnknown_ is set before unwrap() throws it on;
    // the sign-in shown is then not cleared here.
    const auto read =
        co_await attempt(runOnOwnThread([this](std::stop_token stop) { return client_->identity(stop); }));
    // A locked keyring says nothing of the sign-in that it holds: asking for another would be for nothing.
    sessionUnknown_ = !read && isError(exceptionOf(read.error()), ManagedFailure::credentialUnavailable);
    const auto identity = unwrap(std::move(read));
    showSignedOut();
    if (!identity)
        co_return;
    set(signedIn_, identity->email);
    co_await readAccount();
}

Task<> HostedAccount::sendCode(std::string email) {
    co_await runOnOwnThread([&](std::stop_token stop) { client_->sendOTP(email, stop); });
    notice_ = "验证码已发送，5 分钟内有效。";
    resendWait_ = resendInterval.count();
    // Runs apart from the action, so that busy_ does not last the whole 60 seconds. A send that
    // fails throws before the wait starts.
    spawnLogged(context_.executor, countDown());
}

Task<> HostedAccount::countDown() {
    while (resendWait_ > 0) {
        co_await sleepFor(std::chrono::seconds(1));
        set(resendWait_, resendWait_ - 1);
    }
}

Task<> HostedAccount::signIn(std::string email, std::string code) {
    co_await runOnOwnThread([&](std::stop_token stop) { client_->login(email, code, stop); });
    // Reached only once the login has succeeded.
    otp_.clear();
    set(signedIn_, email);
    co_await readAccount();
}

Task<> HostedAccount::readAccount() {
    account_ = co_await runOnOwnThread([this](std::stop_token stop) {
        const auto identity = client_->identity(stop);
        // A sign-in that has gone from the store ends here as loginRequired, and run() then shows
        // the page signed out.
        require(identity.has_value(), ManagedFailure::loginRequired);
        return client_->account(*identity, stop);
    });
    signedIn_ = account_->email;
}

Task<> HostedAccount::signOut() {
    // The client forgets the sign-in whatever the service answers; only the keyring can keep it, and then the page
    // keeps showing it, with the button to try again.
    bool kept = false;
    // Runs on every way out, so other exceptions also leave the page signed out.
    const ScopeExit signedOut([&] {
        if (!kept)
            showSignedOut();
    });
    try {
        co_await runOnOwnThread([this](std::stop_token stop) { client_->logout(false, stop); });
    } catch (const Error<ManagedFailure>& error) {
        kept = error.code() == ManagedFailure::credentialUnavailable;
        if (kept)
            throw;
        notice_ = "已在本机退出登录，托管服务未能确认";
    }
}

void HostedAccount::showSignedOut() {
    signedIn_.reset();
    account_.reset();
    otp_.clear();
}

} // namespace orvane
