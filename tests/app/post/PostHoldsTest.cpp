/*
 * Checks which reason is given when the selected recording cannot be transcribed, above all when
 * several apply at once. It starts from an app in which nothing stands in the way, raises activity
 * flags directly, compares the sentence and lowers them before the next case.
 */
#include "support/app/TestTranscription.h"
#include "support/core/TestProviders.h"
#include "support/platform/PrivateKeyring.h"

namespace orvane::test {
namespace {

using Facts = ActivityFacts;

TEST(PostHolds, TheFirstHoldThatAppliesIsNamed) {
    PrivateKeyring keyring;
    TestApp app;
    const Uuid id = app.addRecording("会议", tone(440, 1));
    app->browser.select(id);
    // Without usable audio the reason would be the last one of this test, so the flags are not
    // touched before it is there.
    ASSERT_TRUE(waitUntil([&] { return app.facts().selectedAudioUsable; }));
    const PostRequests& requests = app->postRequests;
    configureTranscription(app, compatibleFields(ProviderPurpose::transcription));
    ASSERT_EQ(requests.postBlockReason(), std::nullopt);

    const std::string busy = "录音或音频操作尚未结束";
    const std::string after = "，结束或取消后可转写";
    // Rows with two flags show which one wins: the deleted list over an import, and a capture over
    // a locked transcription. A lock with a running job reads as in progress, while a lock alone
    // reads as not ended.
    const std::pair<std::vector<bool Facts::*>, std::string> cases[] = {
        {{&Facts::showDeleted, &Facts::isImporting}, "恢复录音后可转写"},
        {{&Facts::editingAudio}, busy},
        {{&Facts::isImporting}, busy},
        {{&Facts::isMutating}, busy},
        {{&Facts::captureBusy, &Facts::transcriptionLocked}, busy},
        {{&Facts::captureStartPending}, busy},
        {{&Facts::savingCapture}, busy},
        {{&Facts::transcriptionLocked, &Facts::transcriptionBusy}, "录后转写进行中" + after},
        {{&Facts::transcriptionLocked}, "录后转写任务尚未结束" + after},
        {{&Facts::summaryLocked, &Facts::summaryBusy}, "纪要生成中" + after},
        {{&Facts::postTestBusy}, "连接测试进行中" + after},
    };
    Activity& activity = app->activity;
    for (const auto& [flags, reason] : cases) {
        for (const auto flag : flags)
            activity.setFlag(flag, true);
        EXPECT_EQ(requests.postBlockReason(), reason);
        for (const auto flag : flags)
            activity.setFlag(flag, false);
    }
    // Lowered once the flags of the table are down again, so this is the one hold left.
    activity.setFlag(&Facts::selectedAudioUsable, false);
    EXPECT_EQ(requests.postBlockReason(), "没有可用音频");
}

} // namespace
} // namespace orvane::test
