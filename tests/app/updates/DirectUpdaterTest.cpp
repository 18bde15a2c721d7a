/*
 * Runs the updater against a test release site, from reading its configuration to starting the
 * replaced program. A check opens a window on the controller, the test answers it, and an accepted
 * update is fetched and verified before the installation gate decides whether it must wait. The
 * gate asks its predicate again at intervals, which the fixture tests drive with a manual clock.
 * The last test goes the whole way with a running application and a recording.
 */
#include "app/updates/DirectUpdater.h"

#include "app/Admission.h"
#include "app/MainExecutor.h"
#include "base/Json.h"
#include "core/updates/UpdateConfiguration.h"
#include "support/app/TestApp.h"
#include "support/app/TestUpdates.h"
#include "support/base/ManualClock.h"
#include "support/platform/PrivateSoundServer.h"
#include "support/platform/SmallDisk.h"

#include <QCoreApplication>

namespace orvane::test {
namespace {

namespace keys = bundle_info;

// The updater is declared last so that it is destroyed before the executor, clock and release it
// works with. It is optional so that a test can end it and start another.
class DirectUpdaterTest : public testing::Test {
protected:
    // Each call destroys the updater made before, so references from an earlier call must no
    // longer be used.
    DirectUpdater& make(Json info) { return updater.emplace(release.services(executor, std::move(info))); }
    // Starting completes asynchronously, so this waits until a check is possible. It uses EXPECT
    // because a fatal ASSERT cannot be used in a function that returns a value.
    DirectUpdater& running() {
        DirectUpdater& made = make(release.info());
        EXPECT_TRUE(waitUntil([&] { return made.canCheck(); }));
        return made;
    }
    // Checks, and answers the updater's window as the user would.
    const UpdateWindow& check(DirectUpdater& made) {
        // Returns the open window unanswered; the caller goes on with answerWindow. Without a
        // window there is nothing to refer to, so it throws, which ends the test as failed.
        made.checkForUpdates();
        if (!waitUntil([&] { return made.controller()->window().has_value(); }))
            throw std::runtime_error("no window");
        return *made.controller()->window();
    }
    // Moves the clock by one interval of the gate once it sleeps.
    void poll() {
        // The clock may move only once a sleep is registered, or the advance would pass before the
        // gate began to wait. Processing events then lets the woken call run.
        ASSERT_TRUE(waitUntil([&] { return clock->pendingCalls() > 0; }));
        clock->advance(UpdateInstallationGate::pollInterval);
        QCoreApplication::processEvents();
    }

    InstalledRelease release;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ExecutorPtr executor = makeMainExecutor(clock);
    std::optional<DirectUpdater> updater;
};

TEST_F(DirectUpdaterTest, ABuildWithoutAConfigurationOrThatCannotStartOffersNothing) {
    // A feed over plain http counts as no configuration at all: there is no controller, and asking
    // for a check does nothing.
    Json unsafe = release.info();
    unsafe[keys::updateFeed] = "http://updates.orvane.test/feed";
    for (const Json& info : {Json::object(), unsafe}) {
        DirectUpdater& made = make(info);
        EXPECT_FALSE(made.controller());
        EXPECT_EQ(made.status(), "此版本尚未配置更新服务");
        made.checkForUpdates();
        QCoreApplication::processEvents();
        EXPECT_FALSE(made.available() || made.canCheck() || made.automaticChecks());
    }
    // Here the configuration is valid but the bundle is no longer in its place, so the start
    // itself fails and the status says so in other words.
    std::filesystem::rename(release.bundle, release.home / "Elsewhere");
    DirectUpdater& failed = make(release.info());
    QCoreApplication::processEvents();
    EXPECT_FALSE(failed.controller());
    EXPECT_EQ(failed.status(), "更新服务暂不可用，请稍后重新打开应用");
    EXPECT_FALSE(failed.available() || failed.canCheck() || failed.automaticChecks());
    EXPECT_EQ(release.site.server().requests().size(), 0u);
}

TEST_F(DirectUpdaterTest, TheGateHoldsAnInstallationUntilThePredicateHoldsAndOnlyTheLatestOne) {
    // A true result from postpone means the gate keeps the callback and will run it later; false
    // means the caller should go ahead itself.
    UpdateInstallationGate gate(executor);
    int first = 0;
    int second = 0;
    // Until the program entry gives a predicate, everything waits.
    EXPECT_TRUE(gate.postpone([&] { ++first; }));
    poll();
    bool idle = false;
    // A predicate that answers no holds the installation just as a missing one does.
    gate.setCanInstall([&] { return idle; });
    poll();
    EXPECT_EQ(first, 0);
    EXPECT_TRUE(gate.postpone([&] { ++second; }));
    poll();
    idle = true;
    poll();
    // The second postponement replaced the first, so only its callback runs once the predicate
    // turns true.
    ASSERT_TRUE(waitUntil([&] { return second == 1; }));
    EXPECT_EQ(first, 0);
    EXPECT_FALSE(gate.isPending());
    EXPECT_FALSE(gate.postpone([&] { ++first; }));
    EXPECT_EQ(first, 0) << "the caller installs at once";

    // A gate that goes, and a postponement that is dropped, never install.
    idle = false;
    // Kept in an optional so that this gate can be destroyed while its installation is still
    // waiting.
    std::optional<UpdateInstallationGate> leaving(std::in_place, executor);
    leaving->setCanInstall([&] { return idle; });
    EXPECT_TRUE(leaving->postpone([&] { ++first; }));
    EXPECT_TRUE(gate.postpone([&] { ++first; }));
    poll();
    leaving.reset();
    gate.cancelPending();
    idle = true;
    // The predicate now says yes and time moves on, so a wait that had survived either ending
    // would install and raise the count.
    clock->advance(1s);
    QCoreApplication::processEvents();
    EXPECT_EQ(first, 0);
}

TEST_F(DirectUpdaterTest, AnEndedCycleOrAnAbortDropsAPostponedInstallation) {
    DirectUpdater& made = running();
    EXPECT_EQ(made.status(), "官网下载版");
    // A cycle that ends without an error brings back the ordinary status, while an error or an
    // abort leaves its own sentence. All three must drop the waiting installation.
    const std::vector<std::pair<std::function<void()>, std::string>> endings = {
        {[&] { made.didFinishUpdateCycle(std::nullopt); }, "官网下载版"},
        {[&] { made.didFinishUpdateCycle("offline"); }, "更新检查已结束，当前版本保持可用"},
        {[&] { made.didAbort("refused"); }, "更新未完成，当前版本保持可用"},
    };
    bool idle = false;
    made.installation().setCanInstall([&] { return idle; });
    for (const auto& [end, status] : endings) {
        // The previous row left this true, and then the relaunch would not be postponed at all.
        idle = false;
        int installs = 0;
        EXPECT_TRUE(made.shouldPostponeRelaunch([&] { ++installs; }));
        EXPECT_EQ(made.status(), "录音或处理完成后安装更新");
        poll();
        end();
        EXPECT_EQ(made.status(), status);
        idle = true;
        clock->advance(1s);
        QCoreApplication::processEvents();
        EXPECT_EQ(installs, 0);
    }
    // While nothing runs the answer is no, and the status stays.
    EXPECT_FALSE(made.shouldPostponeRelaunch([] {}));
    // The predicate is still true from the last row, so nothing was postponed and the abort's
    // sentence remains.
    EXPECT_EQ(made.status(), "更新未完成，当前版本保持可用");
}

TEST_F(DirectUpdaterTest, AChangedFeedAChangedArchiveAndAnOlderVersionAreRefused) {
    DirectUpdater& made = running();
    made.installation().setCanInstall([] { return true; });

    // Five characters replace five, so the feed keeps its length and form. The altered feed must
    // end in an error window and not in an offer of 1.2.0.
    release.site.tamperFeed([](std::string feed) { return feed.replace(feed.find("1.1.0"), 5, "1.2.0"); });
    EXPECT_EQ(check(made).title, "无法检查更新");
    made.controller()->answerWindow(true);
    // The next check has to wait until this cycle is over and canCheck holds again.
    EXPECT_TRUE(waitUntil([&] { return made.status() == "更新检查已结束，当前版本保持可用" && made.canCheck(); }));

    // 0.9.0 is older than the installed 1.0.0, so it is reported as being up to date and not as an
    // error.
    release.site.publish("0.9.0", releaseArchive("0.9.0"));
    EXPECT_EQ(check(made).title, "当前已是最新版本");
    made.controller()->answerWindow(true);
    EXPECT_TRUE(waitUntil([&] { return made.status() == "官网下载版" && made.canCheck(); }));

    release.site.publish("1.1.0", releaseArchive("1.1.0"));
    // Four bytes replace four, so the size alone cannot give the change away. The feed is intact,
    // hence the offer still appears and the refusal comes only after the download.
    release.site.tamperArchive([](std::string archive) { return archive.replace(archive.find("echo"), 4, "rm -"); });
    EXPECT_EQ(check(made).title, "有新版本可用");
    made.controller()->answerWindow(true);
    EXPECT_TRUE(waitUntil([&] { return made.status() == "更新未完成，当前版本保持可用"; }));
    EXPECT_EQ(made.controller()->window()->title, "更新未能完成");
    made.controller()->answerWindow(true);
    // Counts every archive request so far: neither the altered feed nor the older release led to a
    // download.
    EXPECT_EQ(release.site.requestsFor("/release.tar"), 1);

    // Declining an offer downloads nothing.
    release.site.publish("1.1.0", releaseArchive("1.1.0"));
    EXPECT_TRUE(waitUntil([&] { return made.canCheck(); }));
    EXPECT_EQ(check(made).decline, "稍后");
    made.controller()->answerWindow(false);
    EXPECT_TRUE(waitUntil([&] { return made.status() == "官网下载版" && made.canCheck(); }));
    EXPECT_EQ(release.site.requestsFor("/release.tar"), 1);
    EXPECT_EQ(release.runInstalled(), "1.0.0\n");
    EXPECT_EQ(release.relaunches, 0);
}

// The release is written beside the program: a place there that cannot be written is named, and nothing changes.
TEST_F(DirectUpdaterTest, AnUpdateThatCannotBeWrittenBesideTheProgramNamesThatPlace) {
    DirectUpdater& made = running();
    release.site.publish("1.1.0", releaseArchive("1.1.0"));
    // The place turns read-only only after the updater has started, so the offer is still made and
    // the failure comes on accepting it.
    const ReadOnlyBind readOnly(release.home.path());
    EXPECT_EQ(check(made).title, "有新版本可用");
    made.controller()->answerWindow(true);
    EXPECT_TRUE(waitUntil([&] { return made.status() == "更新未完成，当前版本保持可用"; }));
    // The general refusal comes first, and the cause found at the place, that it is read-only, is
    // added to it.
    EXPECT_EQ(made.controller()->window()->detail, "下载的更新无法读取，或没有通过签名校验。安装位置只读。");
    made.controller()->answerWindow(true);
    EXPECT_EQ(release.runInstalled(), "1.0.0\n");
}

TEST_F(DirectUpdaterTest, AutomaticChecksFollowTheSwitchAndAreKept) {
    DirectUpdater& made = running();
    EXPECT_FALSE(made.automaticChecks());
    // Turning the switch on starts a check at once; nothing here calls checkForUpdates.
    made.setAutomaticChecks(true);
    EXPECT_TRUE(waitUntil([&] { return made.automaticChecks() && made.controller()->window(); }));
    EXPECT_EQ(made.controller()->window()->title, "有新版本可用");
    made.controller()->answerWindow(false);
    EXPECT_TRUE(waitUntil([&] { return made.canCheck(); }));

    // The next start checks by itself.
    updater.reset();
    DirectUpdater& again = make(release.info());
    EXPECT_TRUE(waitUntil([&] { return again.automaticChecks() && again.controller()->window(); }));
    // One feed request came from turning the switch on and one from the second start.
    EXPECT_EQ(release.site.requestsFor("/feed"), 2);
}

// The whole way, in the running application with a real recording.
TEST(DirectUpdaterJourneyTest, InstallsOnlyOnceTheRecordingIsSavedAndStartsTheNewProgram) {
    PrivateSoundServer sound;
    InstalledRelease release;
    // It outlives the application, as in the program.
    std::optional<DirectUpdater> updater;
    TestApp app;
    bool savedWhenInstalled = false;
    auto services = release.services(app.services.executor, release.info());
    // The state is recorded at the moment of the relaunch, since looking afterwards could not show
    // whether the recording was saved before or after it.
    services.relaunch = [&] {
        ++release.relaunches;
        savedWhenInstalled = !captureActive(app.facts()) && app->browser.items().size() == 1;
    };
    updater.emplace(std::move(services));
    // Ties the gate to the application's activity; without a predicate the installation would wait
    // forever.
    installIdlePredicate(*updater, *app);
    ASSERT_TRUE(waitUntil([&] { return updater->canCheck(); }));

    CaptureFlow& flow = app->capture;
    flow.setCaptureSourceMode(CaptureSourceMode::microphone);
    flow.startCapture();
    // The source picker is answered on each pass, and frames above zero prove that sound was
    // really being captured before the update begins.
    ASSERT_TRUE(waitUntil([&] {
        flow.sourcePicker().pick(std::nullopt);
        return flow.canPauseCapture() && flow.controller().snapshot().frames > 0;
    }));

    updater->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return updater->controller()->window().has_value(); }));
    updater->controller()->answerWindow(true);
    // The update is accepted and ready but held back by the capture. Its cycle is still open, so
    // no new check is possible, and the old program stays in place.
    ASSERT_TRUE(waitUntil([&] { return updater->status() == "录音或处理完成后安装更新"; }));
    EXPECT_FALSE(updater->canCheck());
    EXPECT_EQ(release.runInstalled(), "1.0.0\n");

    flow.stopCapture();
    // Stopping the capture is the only thing that changes here, so the installation follows from
    // the gate seeing the application idle.
    ASSERT_TRUE(waitUntil([&] { return release.relaunches == 1; }));
    EXPECT_TRUE(savedWhenInstalled);
    EXPECT_EQ(updater->status(), "官网下载版");
    EXPECT_EQ(release.runInstalled(), "1.1.0\n");
}

} // namespace
} // namespace orvane::test
