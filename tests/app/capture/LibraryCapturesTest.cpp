#include "app/Admission.h"
#include "local/capture/CaptureWriter.h"
#include "local/library/LocalLibrary.h"
#include "support/app/TestApp.h"
#include "support/local/CaptureFixture.h"

namespace orvane {
namespace {

using namespace test;

Task<> call(std::function<void()> work) {
    work();
    co_return;
}

// A capture that ran in a library that an earlier launch opened, and whose program was killed.
void leaveCrashedCapture(const TestApp& app, const std::string& title) {
    CaptureWriter writer(SafeLibraryPaths(app.services.libraryFolder), Uuid::random(), {8000, 1}, title);
    for (const auto& packet : packetsOf(tone(440, 2.5, {8000, 1})))
        writer.append(packet);
}

TEST(LibraryCaptures, ALaunchListsAndAnnouncesWhatACrashLeft) {
    TestApp app(TestApp::Launch::later);
    LocalLibrary{app.services.libraryFolder};
    leaveCrashedCapture(app, "周会");
    app.launch();
    EXPECT_THAT(app.visibleTitles(), testing::ElementsAre("周会"));
    EXPECT_EQ(app->notice.text(), "已恢复 1 段录音，可能不完整");
}

// A recovery takes long on a busy machine, and the library is not empty meanwhile; nothing records before it ends.
// What it made is listed as soon as it ends.
TEST(LibraryCaptures, TheListShowsWhatTheLibraryHoldsWhileTheRecoveryRuns) {
    TestApp app(TestApp::Launch::later);
    LocalLibrary{app.services.libraryFolder};
    leaveCrashedCapture(app, "周会");
    app.launch();
    app.quit();
    leaveCrashedCapture(app, "例会");
    app.construct();
    std::vector<std::string> listed;
    std::vector<std::string> listedAfter;
    bool couldRecord = true;
    app->session.addStep(InstallStep::captureRecovery, [&] {
        return call([&] {
            listed = app.visibleTitles();
            couldRecord = canRecord(app.facts());
        });
    });
    app->session.addStep(InstallStep::captureRemnants,
                         [&] { return call([&] { listedAfter = app.visibleTitles(); }); });
    app.waitForOpening();
    EXPECT_THAT(listed, testing::ElementsAre("周会"));
    EXPECT_THAT(listedAfter, testing::UnorderedElementsAre("周会", "例会"));
    EXPECT_FALSE(couldRecord);
    EXPECT_THAT(app.visibleTitles(), testing::UnorderedElementsAre("周会", "例会"));
    EXPECT_EQ(app->notice.text(), "已恢复 1 段录音，可能不完整");
}

} // namespace
} // namespace orvane
