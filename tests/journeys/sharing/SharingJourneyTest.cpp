#include "../capture/CaptureJourney.h"
#include "agent_share/SharedDirectory.h"
#include "agent_share/store/AgentShareReader.h"
#include "app/MainExecutor.h"
#include "base/Json.h"
#include "local/library/LocalLibrary.h"
#include "support/agent_share/McpProgram.h"
#include "support/base/ManualClock.h"
#include "support/local/TestTranscripts.h"
#include "support/ui/SettingsTest.h"
#include "ui/kit/Kit.h"

#include <QClipboard>
#include <QGuiApplication>

namespace orvane::test {
namespace {

using namespace testing;
using State = AgentShareStatus::State;

void waitForEdits(TestApp& app) {
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.busy(); }));
    settle();
}

void allow(TestApp& app, const AgentShareSettings& wanted) {
    app->agentShare.update([&](AgentShareSettings& settings) { settings = wanted; });
    waitForEdits(app);
}

class SharingJourney : public SettingsTest {
protected:
    SharingJourney() { std::filesystem::remove_all(reader.directory()); }

    Uuid addTranscribed(const std::string& title) {
        const auto id = app.addRecording(title, tone(440, 3));
        publishTranscript(*app->session.library(), id, {{"预算已经批准", 1.5, 2.5}});
        return id;
    }

    const AgentShareReader reader{*sharedDirectory()};
};

TEST_F(SharingJourney, AnAgentFindsARecordingOnlyWhileItIsShared) {
    EXPECT_EQ(reader.status().state, State::notConfigured);
    launch();
    EXPECT_EQ(reader.status().state, State::disabled);
    addTranscribed("季度会议");
    openSettings(SettingsPage::agent);
    click(settings(), "允许 Agent 检索");
    click(settings(), "全部录音（含今后新增的录音）");
    EXPECT_TRUE(shows(openSheet(), "将能检索 1 条"));
    EXPECT_EQ(reader.search({}).total, 0);
    click(openSheet(), "开启全局共享");
    EXPECT_TRUE(shows(settings(), "已共享 1 条录音"));
    waitForEdits(app);
    EXPECT_THAT(writeJson(payloadOf(callMcpTool("search", {{"query", "预算"}}))), HasSubstr("季度会议"));
    screenshot(settings(), "agent-settings");

    app->agentShare.requestReload();
    EXPECT_TRUE(shows(settings(), "检索 · 1 条录音"));
    click(settings(), "清空访问记录");
    EXPECT_TRUE(shows(settings(), "暂无访问"));
    click(settings(), "复制 Codex 配置");
    EXPECT_THAT(QGuiApplication::clipboard()->text().toStdString(), HasSubstr(mcpProgram().string()));
    settings().close();

    showWindow(window());
    clickRow("季度会议");
    click(window(), "会议 · Agent 可检索 · 全局共享");
    screenshot(window(), "agent-menu");
    choose("不共享");
    EXPECT_TRUE(shows(window(), "Agent 不可检索"));
    waitForEdits(app);
    EXPECT_EQ(reader.search({}).total, 0);
}

TEST_F(SharingJourney, ProjectsAreAddedRenamedAndDeleted) {
    launch();
    openSettings(SettingsPage::agent);
    fill(settings(), "新项目名称", " Atlas");
    click(settings(), "添加");
    click(settings(), "重命名Atlas");
    fill(settings(), "项目名称", "Borealis");
    press("Return");
    pick(settings(), "Borealis的共享设置", "不共享");
    waitForEdits(app);
    EXPECT_EQ(app->agentShare.projects().at(0).shared, false);
    app->agentShare.addPath(app->agentShare.projects().at(0).id, "/src/borealis");
    EXPECT_TRUE(shows(settings(), "/src/borealis"));

    fill(settings(), "新项目名称", "borealis");
    click(settings(), "添加");
    EXPECT_TRUE(shows(settings(), "不能与已有项目重名"));
    EXPECT_TRUE(shows(window(), "不能与已有项目重名"));
    for (auto* area : settings().findChildren<QScrollArea*>())
        area->ensureWidgetVisible(&find(settings(), "复制 Claude Code 配置"));
    screenshot(settings(), "agent-projects");
    click(settings(), "删除Borealis");
    click(openSheet(), "删除");
    EXPECT_TRUE(shows(settings(), "还没有项目"));
}

TEST_F(SharingJourney, ABurstOfChangesIsPublishedOnce) {
    const auto clock = std::make_shared<ManualClock>();
    app.services.executor = makeMainExecutor(clock);
    app.launch();
    const auto id = app.addRecording("标题");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    const auto before = reader.status().generation;
    for (int change = 1; change <= 10; ++change) {
        app->session.library()->rename(id, fmt::format("标题 {}", change));
        ASSERT_TRUE(waitUntil([&] { return clock->nextDeadline() == clock->now() + 2s; }));
        clock->advance(1s);
    }
    clock->advance(1s);
    ASSERT_TRUE(waitUntil([&] { return reader.recording(id.string()).title == "标题 10"; }));
    EXPECT_EQ(reader.status().generation, before + 1);
}

TEST_F(SharingJourney, ALinkOpensOnlyASharedRecordingAndWaitsForTheLibrary) {
    app.launch();
    const auto shared = addTranscribed("共享的");
    const auto hidden = addTranscribed("私密的");
    allow(app, {.enabled = true});
    app->agentShare.setChoice(shared, AgentShareChoice::granted);
    waitForEdits(app);

    app.construct();
    app->agentLinks.open(fmt::format("orvane://open?id={}", shared));
    ASSERT_TRUE(waitUntil([&] { return app->browser.selectedID() == shared && app->playback.available(); }));
    app->agentLinks.open(fmt::format("orvane://open?id={}&t=1.50", shared));
    EXPECT_TRUE(waitUntil([&] { return std::abs(app->playback.snapshot().position - 1.5) < 0.01; }));

    app->agentLinks.open(fmt::format("orvane://open?id={}", hidden));
    EXPECT_TRUE(waitUntil([&] { return app->notice.text() == "该链接对应的录音不可用，或已不在 Agent 共享范围"; }));
    EXPECT_EQ(app->browser.selectedID(), shared);
}

using LiveSharingJourney = CaptureJourney;

TEST_F(LiveSharingJourney, TheRecordingInProgressIsServedOnlyWhileAllowed) {
    const auto serves = [](const char* name) { return std::filesystem::exists(*sharedDirectory() / name); };
    launch();
    allow(app, {.enabled = true, .shareAudio = true});
    record();
    EXPECT_FALSE(serves(LiveSocket::audioName) || serves(LiveSocket::transcriptName));

    click(window(), "Agent 未共享");
    choose("共享本场音频片段与实时转写");
    EXPECT_TRUE(shows(window(), "Agent 共享中"));
    ASSERT_TRUE(waitUntil([&] { return !callMcpTool("get_live_audio", Json::object()).value("isError", false); }));
    screenshot(window(), "agent-live");

    RealtimeDocument document;
    document.origin.captureSessionID = controller().snapshot().sessionID.value();
    app->liveSharing.setLiveSource([&] { return document; });
    const auto textIsRefused = [] {
        return callMcpTool("get_live_transcript", Json::object()).value("isError", false);
    };
    EXPECT_FALSE(textIsRefused());

    app->capture.toggleCapturePause();
    EXPECT_TRUE(waitUntil([&] { return !serves(LiveSocket::audioName); }));
    EXPECT_TRUE(serves(LiveSocket::transcriptName));
    EXPECT_TRUE(textIsRefused());
    finish();
    EXPECT_FALSE(serves(LiveSocket::audioName) || serves(LiveSocket::transcriptName));
}

} // namespace
} // namespace orvane::test
