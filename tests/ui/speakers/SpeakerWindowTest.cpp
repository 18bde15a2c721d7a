#include "app/speakers/SpeakerRequests.h"
#include "base/Sha256.h"
#include "platform/files/Files.h"
#include "support/local/PitchSpeakerBackend.h"
#include "support/ui/WindowTest.h"

namespace orvane::test {
namespace {

// The window over a library whose standard model is a stand-in that the pitch model plays.
class SpeakerWindowTest : public WindowTest {
protected:
    void launchWithPitchModel() {
        application.reset();
        app.construct();
        app->speakerRequests.setBundle([this] {
            std::vector<SpeakerModelFile> files;
            for (const auto& path : SpeakerModelManifest::paths()) {
                const std::string bytes = "weights of " + path;
                replaceFile(bundle.path() / path, bytes);
                files.emplace_back(path, std::ssize(bytes), sha256Hex(bytes));
            }
            return SpeakerBundle{.manifest = {std::string(SpeakerModelManifest::revision),
                                              std::string(SpeakerModelManifest::sdkVersion), std::move(files)},
                                 .files = bundle.path()};
        });
        app->speakerRequests.setBackendFactory(
            [](const auto&, const auto&, bool) { return std::make_unique<PitchSpeakerBackend>(); });
        application.emplace(*app);
        application->activate();
        showWindow(window());
        app.waitForOpening();
        settle();
    }

    const TemporaryFolder bundle;
};

TEST_F(SpeakerWindowTest, ARecordingsSpeakersAreReviewedFromItsToolbar) {
    launchWithPitchModel();
    app.addRecording("周会", conversation({{300, 7}, {900, 7}, {300, 2}}));
    clickRow("周会");
    ASSERT_TRUE(waitUntil([&] { return app->speakerRequests.canAnalyze(); }));
    app->speakerRequests.analyzeSelected();
    ASSERT_TRUE(waitUntil([&] { return app->speaker.snapshot() && !app.facts().speakerLocked; }));

    click(window(), "本场说话人");
    EXPECT_TRUE(shows(window(), "2 人"));
    EXPECT_TRUE(shows(window(), "发言时间线"));
    screenshot(window(), "speaker-window");
    click(window(), "完成");
    EXPECT_TRUE(hides(window(), "发言时间线"));
}

} // namespace
} // namespace orvane::test
