/*
 * Runs the hosted transcription account from sign-in to sign-out through the real settings page
 * and main window, with a local service and a private keyring standing behind the application. The
 * fixture points the application at that service, and its helpers sign in by emailed code and send
 * a recording off for transcription. The tests then lock the keyring, replace single service
 * replies or use up the quota, and check both the visible text and what the keyring still holds.
 */
#include "support/local/HostedService.h"
#include "support/platform/PrivateKeyring.h"
#include "support/ui/SettingsTest.h"

namespace orvane::test {
namespace {

class HostedJourney : public SettingsTest {
protected:
    // Members are constructed before this body runs, so the service already has its origin, and
    // the origin is set before any launch().
    HostedJourney() { app.services.managedOrigin = service.origin(); }
    ~HostedJourney() override {
        // This body runs before the members are destroyed, so the application goes while the
        // keyring and the service still exist.
        application.reset();
        app.quit();
    }

    void signIn() {
        launch();
        openSettings(SettingsPage::transcription);
        click(settings(), "云端");
        click(settings(), "Orvane 托管");
        ASSERT_TRUE(waitUntil([&] { return find(settings(), "六位验证码").isEnabled(); }));
        fill(settings(), "邮箱", " Lin@Example.com ");
        click(settings(), "发送验证码");
        EXPECT_TRUE(shows(settings(), "秒后重发"));
        fill(settings(), "六位验证码", HostedService::code);
        screenshot(settings(), "hosted-sign-in");
        click(settings(), "登录 Orvane");
        ASSERT_TRUE(shows(settings(), "1 小时"));
        saveSettings();
    }

    void transcribe() {
        showWindow(window());
        app.addRecording("产品周会", tone(440, 2));
        clickRow("产品周会");
        chooseCommand(window(), "录后转写…");
        EXPECT_TRUE(shows(openSheet(), "lin@example.com"));
        click(openSheet(), "确认发送");
    }

    PrivateKeyring keyring;
    HostedService service;
};

TEST_F(HostedJourney, ASignInSurvivesARestartTranscribesAndEndsWithTheServiceDown) {
    signIn();
    // A second launch leaves the kept sign-in as the only way for transcribe() to find the
    // account.
    launch();
    transcribe();
    ASSERT_TRUE(waitUntil([&] { return app->browser.selectedItem()->hasTranscript(); }));
    EXPECT_EQ(app->browser.selectedItem()->recording.postTranscript.at(0).fullText, HostedService::transcript);

    openSettings(SettingsPage::transcription);
    EXPECT_TRUE(shows(settings(), "剩余可用时长"));
    screenshot(settings(), "hosted-account");
    // The handler sends no reply, so the sign-out has to finish without one.
    service.intercept("POST logout", [](Peer&) {});
    click(settings(), "退出登录");
    EXPECT_TRUE(shows(settings(), "登录 Orvane"));
    EXPECT_EQ(keyring.itemCount(), 0u);
}

// A locked keyring says nothing of the sign-in that it holds, at the launch or later.
TEST_F(HostedJourney, ALockedKeyringIsToldAsSuchAndAsksForNoNewSignIn) {
    signIn();
    openSettings(SettingsPage::transcription);
    keyring.lock();
    click(settings(), "刷新额度");
    EXPECT_TRUE(shows(settings(), "无法访问系统钥匙串，请解锁后重试"));
    EXPECT_TRUE(shows(settings(), "lin@example.com"));

    launch();
    openSettings(SettingsPage::transcription);
    EXPECT_TRUE(shows(settings(), "无法访问系统钥匙串，请解锁后重试"));
    EXPECT_FALSE(visibleText(settings()).contains("登录 Orvane")) << "no new code is asked for";
    EXPECT_FALSE(visibleText(settings()).contains("退出登录"));

    // There is no relaunch after this, so the page already open must recover by a refresh alone.
    keyring.restart();
    click(settings(), "刷新额度");
    EXPECT_TRUE(shows(settings(), "lin@example.com"));
    EXPECT_TRUE(shows(settings(), "剩余可用时长"));
}

TEST_F(HostedJourney, ASignOutThatTheLockedKeyringKeepsShowsTheSignInStillThereUntilItCanBeDone) {
    signIn();
    openSettings(SettingsPage::transcription);
    keyring.lock();
    click(settings(), "退出登录");
    EXPECT_TRUE(shows(settings(), "无法访问系统钥匙串，请解锁后重试"));
    EXPECT_TRUE(shows(settings(), "lin@example.com"));
    EXPECT_FALSE(visibleText(settings()).contains("登录 Orvane")) << visibleText(settings());
    // The refused sign-out must leave the stored sign-in in place, or the second attempt below
    // would have nothing to remove.
    EXPECT_GT(keyring.itemCount(), 0u);

    keyring.restart();
    click(settings(), "退出登录");
    EXPECT_TRUE(shows(settings(), "登录 Orvane"));
    EXPECT_EQ(keyring.itemCount(), 0u);
}

TEST_F(HostedJourney, ASignOutThatTheServiceCannotHearIsStillASignOutHere) {
    signIn();
    openSettings(SettingsPage::transcription);
    // Here the service does answer, but with a failure, and the local sign-out must still empty
    // the keyring.
    service.intercept("POST logout", [](Peer& peer) { peer.respond(500); });
    click(settings(), "退出登录");
    EXPECT_TRUE(shows(settings(), "登录 Orvane"));
    EXPECT_TRUE(shows(settings(), "已在本机退出登录"));
    EXPECT_FALSE(visibleText(settings()).contains("请稍后重试")) << visibleText(settings());
    EXPECT_EQ(keyring.itemCount(), 0u);
}

// The page names the account as it is, and a refused sign-in asks for it there.
TEST_F(HostedJourney, AnEndedSignInAsksForTheAccountOfThePage) {
    signIn();
    openSettings(SettingsPage::transcription);
    EXPECT_TRUE(shows(settings(), "自定义托管账号"));
    service.intercept("GET me", [](Peer& peer) { peer.respond(401); });
    // The refresh is refused along with the account request, so the sign-in cannot be renewed and
    // has to be reported as ended.
    service.intercept("POST refresh", [](Peer& peer) { peer.respond(401); });
    click(settings(), "刷新额度");
    EXPECT_TRUE(shows(settings(), "登录已失效，请重新登录"));
    EXPECT_TRUE(shows(settings(), "登录 Orvane"));
    EXPECT_FALSE(visibleText(settings()).contains("Orvane 账号")) << visibleText(settings());
}

TEST_F(HostedJourney, WithoutRemainingTimeNoJobIsMade) {
    signIn();
    // This must follow signIn(), which waits for the page to show one hour.
    service.setRemainingSeconds(0);
    transcribe();
    EXPECT_TRUE(shows(window(), "可用转写时长不足"));
    EXPECT_FALSE(app->transcription.job());
}

} // namespace
} // namespace orvane::test
