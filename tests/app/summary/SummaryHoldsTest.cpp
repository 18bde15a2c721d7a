/*
 * Launches the application against a test language service and reads the sentences that say why
 * the selected recording can have no summary or title. The test first meets the prerequisites one
 * by one, a language model and then a transcript, until nothing blocks. From that state it raises
 * activity flags row by row and compares both answers. The summary reason is empty when nothing
 * blocks, whereas the title help is a string in either case.
 */
#include "support/app/LanguageService.h"
#include "support/platform/PrivateKeyring.h"

namespace orvane::test {
namespace {

using Facts = ActivityFacts;
using Flags = std::vector<bool Facts::*>;

// Why the selected recording can have no summary or title now.
class SummaryHolds : public testing::Test {
protected:
    // The network route has to be set before the launch, which is why the application is built
    // with Launch::later. The recording is selected because the reasons concern the current
    // selection.
    SummaryHolds() {
        app.services.network = service.server.route();
        app.launch();
        id = app.addRecording("产品周会");
        app->browser.select(id);
    }

    std::optional<std::string> summaryReason() { return app->summaryRequests.summaryBlockReason(); }
    std::string titleHelp() { return app->titleGenerator.titleAvailabilityHelp(); }

    // Members are destroyed in reverse order, so the application goes before the service whose
    // route it was given.
    PrivateKeyring keyring;
    LanguageService service;
    TestApp app{TestApp::Launch::later};
    Uuid id;
};

TEST_F(SummaryHolds, TheFirstHoldThatAppliesIsNamed) {
    // The recording has no transcript yet either, but the missing model is named first; the
    // transcript is asked for only once a model is configured.
    EXPECT_EQ(summaryReason(), "请先配置语言模型");
    EXPECT_EQ(titleHelp(), "请先配置语言模型");
    configureLanguageModel(app);
    EXPECT_EQ(titleHelp(), "需要已保存的转写文字");
    transcribeInUnits(app, id, 1);
    // Asserted, because the rows below mean something only if they start from an unblocked
    // recording.
    ASSERT_TRUE(waitUntil([&] { return app->summaryRequests.canSummarize(); }));
    EXPECT_EQ(summaryReason(), std::nullopt);
    EXPECT_EQ(titleHelp(), "生成智能标题");

    const std::string summaryAfter = "，结束或取消后可生成纪要";
    const std::string titleAfter = "，结束或取消后可生成标题";
    // A row may raise several flags at once, to set up a combined state or to show which hold
    // wins. An empty summary means that the flags do not block it.
    const struct {
        Flags flags;
        std::optional<std::string> summary;
        std::string title;
    } cases[] = {
        {{&Facts::transcriptionLocked, &Facts::transcriptionBusy},
         "录后转写进行中" + summaryAfter,
         "录后转写进行中" + titleAfter},
        {{&Facts::realtimeLocked}, "实时转写尚未结束" + summaryAfter, "实时转写尚未结束" + titleAfter},
        {{&Facts::summaryTestBusy}, "连接测试进行中" + summaryAfter, "连接测试进行中" + titleAfter},
        {{&Facts::titleLocked}, "正在生成智能标题" + summaryAfter, "正在生成智能标题" + titleAfter},
        {{&Facts::settingsSaving}, "正在读取设置" + summaryAfter, "正在读取设置" + titleAfter},
        // A lock outranks a capture.
        {{&Facts::captureBusy, &Facts::realtimeLocked},
         "实时转写尚未结束" + summaryAfter,
         "实时转写尚未结束" + titleAfter},
        // The help of the title follows fewer holds than its command does.
        {{&Facts::captureBusy}, "录音结束后可生成纪要", "生成智能标题"},
        {{&Facts::captureStartPending}, "录音结束后可生成纪要", "生成智能标题"},
        {{&Facts::savingCapture}, "录音结束后可生成纪要", "生成智能标题"},
        {{&Facts::showDeleted}, std::nullopt, "生成智能标题"},
        {{&Facts::isImporting}, std::nullopt, "生成智能标题"},
    };
    Activity& activity = app->activity;
    for (const auto& [flags, summary, title] : cases) {
        for (const auto flag : flags)
            activity.setFlag(flag, true);
        EXPECT_EQ(summaryReason(), summary) << title;
        EXPECT_EQ(titleHelp(), title) << summary.value_or("");
        // Lowered again so that the next row meets only its own flags; a leftover lock would
        // outrank a capture.
        for (const auto flag : flags)
            activity.setFlag(flag, false);
    }
    EXPECT_EQ(summaryReason(), std::nullopt);
}

} // namespace
} // namespace orvane::test
