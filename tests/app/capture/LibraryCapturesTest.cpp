#include "local/capture/CaptureWriter.h"
#include "local/library/LocalLibrary.h"
#include "support/app/TestApp.h"
#include "support/local/CaptureFixture.h"

namespace orvane {
namespace {

using namespace test;

TEST(LibraryCaptures, ALaunchListsAndAnnouncesWhatACrashLeft) {
    TestApp app(TestApp::Launch::later);
    // The capture ran in a library that an earlier launch opened.
    LocalLibrary{app.services.libraryFolder};
    {
        CaptureWriter writer(SafeLibraryPaths(app.services.libraryFolder), Uuid::random(), {8000, 1}, "周会");
        for (const auto& packet : packetsOf(tone(440, 2.5, {8000, 1})))
            writer.append(packet);
    }
    app.launch();
    EXPECT_THAT(app.visibleTitles(), testing::ElementsAre("周会"));
    EXPECT_EQ(app->notice.text(), "已恢复 1 段录音，可能不完整");
}

} // namespace
} // namespace orvane
