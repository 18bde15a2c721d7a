#include "ui/hosted/ManagedAccountSection.h"

#include "core/hosted/ManagedEndpoint.h"
#include "local/hosted/ManagedClient.h"
#include "local/hosted/NativeManagedVault.h"
#include "support/app/TestApp.h"
#include "support/local/HostedService.h"
#include "support/platform/PrivateKeyring.h"
#include "support/ui/UiTest.h"

namespace orvane::test {
namespace {

class AccountSection : public UiTest {
protected:
    // The app is not launched yet, so its account is built with the test service's address.
    AccountSection() { app.services.managedOrigin = service.origin(); }

    // As the settings window shows it.
    ManagedAccountSection& show() {
        // A second call replaces the section, and references to the former one end there.
        section = std::make_unique<ManagedAccountSection>(app->hostedAccount, app->activity);
        showWindow(*section);
        return *section;
    }
    void signIn(const HostedService::Account& account) {
        service.setAccount(account);
        ManagedClient client(ManagedEndpoint(service.origin()), std::make_shared<NativeManagedVault>());
        client.sendOTP("lin@example.com", {});
        client.login("lin@example.com", HostedService::code, {});
    }
    // Only sets the fact that the app's parts go by; no transcription runs, and nothing clears it
    // before the test ends.
    void lock() {
        app->activity.update([](ActivityFacts& facts) { facts.transcriptionBusy = true; });
    }
    bool enabled(const char* name) { return find(*section, name).isEnabled(); }

    // Members go in reverse order: the section before the app whose account it refers to, and the
    // keyring last, after everything that may use it.
    const PrivateKeyring keyring;
    HostedService service;
    TestApp app{TestApp::Launch::later};
    std::unique_ptr<ManagedAccountSection> section;
};

TEST_F(AccountSection, TheHeaderTellsTheBuiltInServiceFromAnother) {
    app.launch();
    EXPECT_TRUE(shows(show(), "自定义托管账号"));
    EXPECT_TRUE(shows(*section, service.origin()));
    // Goes before the second launch, since it refers to the account and activity of the first.
    section.reset();

    app.services.managedOrigin = std::string(ManagedEndpoint::official);
    app.launch();
    EXPECT_TRUE(shows(show(), "Orvane 官方账号"));
    EXPECT_TRUE(hides(*section, "自定义托管账号"));
}

TEST_F(AccountSection, TheAccountRowsNameATrialAndOnlyTimeThatIsHeld) {
    // Plan sent, seconds reserved, text shown, and whether the reserved row is there. Only the
    // exact "trial" is translated; "试用版" stays as sent. One second is enough for the row, zero
    // hides it.
    const std::tuple<std::string, std::int64_t, std::string, bool> accounts[] = {
        {"trial", 0, "试用", false}, {"Pro", 1, "Pro", true}, {"试用版", 60, "试用版", true}};
    app.launch();
    signIn({});
    show();
    for (const auto& [plan, reserved, shown, showsReserved] : accounts) {
        SCOPED_TRACE(plan);
        service.setAccount({.plan = plan, .reservedSeconds = reserved});
        click(*section, "刷新额度");
        // An account that is not busy could still be the old one, if the refresh has not begun.
        // Neighbouring cases differ in plan, so the new plan proves that the answer has come.
        ASSERT_TRUE(waitUntil([&] {
            const auto& account = app->hostedAccount.account();
            return !app->hostedAccount.busy() && account && account->plan == plan;
        }));
        settle();
        EXPECT_TRUE(shows(*section, shown));
        EXPECT_TRUE(plan == shown || hides(*section, plan));
        // Looks once without waiting, as the new account is already shown; waiting would only
        // delay the case where the row is absent.
        EXPECT_EQ(findNow(*section, "任务预占") != nullptr, showsReserved);
    }
}

TEST_F(AccountSection, OnlySixDigitsAndAnAddressLetTheUserSignIn) {
    app.launch();
    // The address alone decides about sending a code; signing in needs both. Seven digits must not
    // be cut to the six that would pass, nor the leading space dropped from " 123456".
    const std::tuple<const char*, const char*, bool, bool> typed[] = {
        {"lin@example.com", "123456", true, true},   {"lin@example.com", "12345", true, false},
        {"lin@example.com", "1234567", true, false}, {"lin@example.com", "12345a", true, false},
        {"lin@example.com", " 123456", true, false}, {"lin.example.com", "123456", false, false},
    };
    show();
    for (const auto& [email, code, maySend, maySignIn] : typed) {
        SCOPED_TRACE(fmt::format("{} {}", email, code));
        fill(*section, "邮箱", email);
        fill(*section, "六位验证码", code);
        settle();
        EXPECT_EQ(enabled("发送验证码"), maySend);
        EXPECT_EQ(enabled("登录 Orvane"), maySignIn);
    }
}

TEST_F(AccountSection, WhileATranscriptionRunsOnlySigningInAndOutWait) {
    app.launch();
    show();
    fill(*section, "邮箱", "lin@example.com");
    fill(*section, "六位验证码", "123456");
    lock();
    settle();
    EXPECT_FALSE(enabled("登录 Orvane"));
    EXPECT_TRUE(enabled("发送验证码"));

    signIn({});
    // The transcription still counts as running, so the new section shows the signed-in side under
    // the same lock: signing out waits, refreshing does not.
    section.reset();
    show();
    EXPECT_TRUE(shows(*section, "剩余可用时长"));
    EXPECT_FALSE(enabled("退出登录"));
    EXPECT_TRUE(enabled("刷新额度"));
}

} // namespace
} // namespace orvane::test
