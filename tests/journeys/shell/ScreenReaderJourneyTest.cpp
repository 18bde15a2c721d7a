#include "base/Json.h"
#include "local/sharing/AgentShareLibrary.h"
#include "support/app/LanguageService.h"
#include "support/local/TestTranscripts.h"
#include "support/platform/PrivateKeyring.h"
#include "support/platform/PrivateSoundServer.h"
#include "support/ui/AccessibilityBus.h"
#include "support/ui/PrivateScreen.h"
#include "support/ui/WindowTest.h"

namespace orvane::test {
namespace {

// A summary of two items, each quoting its own line.
void answerWithTwoItems(Peer& peer) {
    const auto units = parseJson(parseJson(peer.request().body)["messages"][1]["content"].get<std::string>());
    const auto item = [&](const char* kind, const char* text, const char* quote) {
        const Json reference{{"id", units[0]["id"]}, {"quote", quote}};
        return Json{{"kind", kind},
                    {"text", text},
                    {"owner", nullptr},
                    {"date", nullptr},
                    {"references", Json::array({reference})}};
    };
    const Json items = Json::array({item("decision", "会议已开始", "我们开始"), item("todo", "再谈预算", "预算再谈")});
    const Json message{{"role", "assistant"}, {"content", writeJson({{"items", items}})}};
    const Json choice{{"finish_reason", "stop"}, {"message", message}};
    peer.respond(200, writeJson({{"choices", Json::array({choice})},
                                 {"usage", {{"prompt_tokens", 9}, {"completion_tokens", 9}, {"total_tokens", 18}}}}));
}

// The real program on an X server of its own, driven by key presses and heard through the accessibility bus.
class ScreenReaderJourney : public WindowTest {
protected:
    // With `summarised`, a language model is set up, and the meeting has a summary.
    void startMeeting(bool summarised = false) {
        if (summarised) {
            keyring.emplace();
            language.emplace();
            app.services.network = language->server.route();
        }
        launch();
        app.addRecording("第二场", tone(330, 2));
        const Uuid id = app.addRecording("产品周会", tone(440, meetingSeconds));
        publishTranscript(*app->session.library(), id,
                          {{"第一句，我们开始。", 0, 2, "speaker_1"}, {"第二句，预算再谈。", 2, 4, "speaker_2"}});
        for (const auto& project : projects)
            AgentShareLibrary(*app->session.library()).createProject(project);
        if (summarised)
            summarise();
        application.reset();
        app.quit();
        // The settings of this home, where the program saves them.
        auto environment = bus.environment();
        environment["XDG_CONFIG_HOME"] = app.services.settingsFile.parent_path().parent_path().native();
        program = screen.startProgram(app.services, environment, logs / "orvane.log");
        screen.waitForWindows(*program, 1);
        // Commands such as 移到最近删除 do nothing until the services are there.
        ASSERT_TRUE(waitUntil([&] { return readFile(logs / "orvane.log").contains("services ready"); }));
    }

    void summarise() {
        configureLanguageModel(app);
        app.run(app->browser.refresh());
        clickRow("产品周会");
        app->browser.setTab(DetailTab::summary);
        language->intercept(1, answerWithTwoItems);
        click(window(), "生成纪要");
        click(openSheet(), "确认发送");
        ASSERT_TRUE(shows(window(), "再谈预算"));
        app->browser.setTab(DetailTab::transcript);
    }

    // Moves the first recording to 最近删除 with the keys, and opens that list from the filter menu.
    void trashTheMeetingAndShowTheTrash() {
        ASSERT_TRUE(waitUntil([&] { return !focus().empty() && focus()[0].name == "所有录音"; }));
        screen.xdotool({"key", "Down", "Up"});
        ASSERT_TRUE(pressFor("Delete", "push button", "取消"));
        ASSERT_TRUE(pressFor("Tab", "push button", "移到最近删除"));
        ASSERT_TRUE(pressFor("space", "list", "所有录音"));
        ASSERT_TRUE(tabTo("筛选、排序与说话人库"));
        screen.xdotool({"key", "space", "Down", "Down", "Return"});
        ASSERT_TRUE(waitUntil([&] { return !bus.named(*program, "全部恢复").empty(); }));
    }

    // The objects that report the focus, apart from the rows of a list that has it.
    std::vector<AccessibleNode> focus() {
        auto nodes = bus.focused(*program);
        const bool inList = std::ranges::any_of(nodes, [](const auto& node) { return node.role == "list"; });
        std::erase_if(nodes, [&](const auto& node) { return inList && node.role == "list item"; });
        return nodes;
    }

    // Presses `keys` and waits until the focus is on the object of that role and name, and on it alone.
    testing::AssertionResult pressFor(const std::string& keys, const std::string& role, const std::string& name) {
        screen.xdotool({"key", keys});
        std::vector<AccessibleNode> heard;
        if (waitUntil([&] {
                heard = focus();
                return heard.size() == 1 && heard[0].role == role && heard[0].name == name;
            }))
            return testing::AssertionSuccess();
        auto failure = testing::AssertionFailure()
                       << "after " << keys << " the focus is on" << said(heard) << "; shown as " << name << ":";
        for (const auto& node : bus.named(*program, name))
            failure << fmt::format(" [{} \"{}\" {}]", node.role, node.name, fmt::join(node.states, ","));
        return failure << "; the program logged:\n" << readFile(logs / "orvane.log");
    }

    // The stops that Tab alone goes through from the focus, once round, as a reader hears them: up to the first that
    // comes again. A press after which the focus is on nothing, or on more than one object, ends it with a failure.
    std::vector<AccessibleNode> tabRound() {
        std::vector<AccessibleNode> heard;
        if (!waitUntil([&] { return (heard = focus()).size() == 1; })) {
            ADD_FAILURE() << "before Tab the focus is on" << said(heard);
            return {};
        }
        std::vector<AccessibleNode> stops{heard[0]};
        for (int presses = 0; presses < mostStops; ++presses) {
            screen.xdotool({"key", "Tab"});
            if (!waitUntil([&] { return (heard = focus()).size() == 1 && heard[0].path != stops.back().path; })) {
                ADD_FAILURE() << "after Tab from" << said({stops.back()}) << " the focus is on" << said(heard);
                return stops;
            }
            if (std::ranges::find(stops, heard[0].path, &AccessibleNode::path) != stops.end())
                return stops;
            stops.push_back(heard[0]);
        }
        ADD_FAILURE() << "Tab never came round:" << said(stops);
        return stops;
    }

    // Presses Tab until the focus is on the control of that name.
    testing::AssertionResult tabTo(const std::string& name) {
        for (int presses = 0; presses < mostStops; ++presses) {
            std::vector<AccessibleNode> heard;
            if (!waitUntil([&] { return (heard = focus()).size() == 1; }))
                return testing::AssertionFailure() << "on the way to " << name << " the focus is on" << said(heard);
            if (heard[0].name == name)
                return testing::AssertionSuccess();
            screen.xdotool({"key", "Tab"});
            if (!waitUntil([&] { return focus() != heard; }))
                return testing::AssertionFailure() << "Tab did not move on from" << said(heard);
        }
        return testing::AssertionFailure() << "Tab never reached " << name;
    }

    // Every stop is named, in a named window, and no two stops that are different objects are heard alike.
    static testing::AssertionResult namedApart(const std::vector<AccessibleNode>& stops) {
        for (auto stop = stops.begin(); stop != stops.end(); ++stop) {
            if (stop->name.empty() || stop->windowName.empty())
                return testing::AssertionFailure() << "a stop or its window has no name:" << said({*stop});
            const auto alike = [&](const AccessibleNode& other) {
                return other.role == stop->role && other.name == stop->name && other.path != stop->path;
            };
            if (std::any_of(std::next(stop), stops.end(), alike))
                return testing::AssertionFailure() << "two stops are heard as" << said({*stop});
        }
        return testing::AssertionSuccess();
    }

    static testing::AssertionResult heard(const std::vector<AccessibleNode>& stops, const std::string& role,
                                          const std::string& name) {
        if (std::ranges::any_of(stops, [&](const auto& stop) { return stop.role == role && stop.name == name; }))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "no stop is [" << role << " \"" << name << "\"]:" << said(stops);
    }

    // Waits until the focus is in the window of that name.
    testing::AssertionResult focusIn(const std::string& window) {
        std::vector<AccessibleNode> heard;
        if (waitUntil([&] { return (heard = focus()).size() == 1 && heard[0].windowName == window; }))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the focus is not in " << window << " but on" << said(heard);
    }

    // Waits until the focus is on the open list of a choice, named as the choice is, in a named window.
    testing::AssertionResult listOpens(const std::string& name) {
        std::vector<AccessibleNode> heard;
        if (waitUntil([&] {
                heard = focus();
                return heard.size() == 1 && heard[0].role == "list" && heard[0].name == name &&
                       !heard[0].windowName.empty();
            }))
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "the open list of " << name << " is not what has the focus:" << said(heard)
               << (heard.size() == 1 ? " in [" + heard[0].windowRole + " \"" + heard[0].windowName + "\"]" : "");
    }

    static std::string said(const std::vector<AccessibleNode>& nodes) {
        std::string heard;
        for (const auto& node : nodes)
            heard += fmt::format(" [{} \"{}\"]", node.role, node.name);
        return nodes.empty() ? " nothing" : heard;
    }

    // Opens the settings at that page, going down the pages from the first.
    testing::AssertionResult openSettingsAt(const std::string& page) {
        if (auto opened = pressFor("ctrl+comma", "page tab", "通用"); !opened)
            return opened;
        return downThePagesTo(page);
    }

    // From the tab of a page of the settings, down the tabs to the page of that name.
    testing::AssertionResult downThePagesTo(const std::string& page) {
        const std::vector<std::string> pages{"通用",       "录音",     "实时转写",   "录后转写",  "说话人",
                                             "纪要与标题", "本机模型", "隐私与数据", "Agent 接入"};
        const auto at = focus().empty() ? pages.end() : std::ranges::find(pages, focus()[0].name);
        if (at == pages.end() || std::ranges::find(pages, page) < at)
            return testing::AssertionFailure() << "the focus is not on a tab above " << page << ":" << said(focus());
        for (auto next = std::next(at); next != pages.end() && *std::prev(next) != page; ++next)
            if (auto down = pressFor("Down", "page tab", *next); !down)
                return down;
        return testing::AssertionSuccess();
    }

    static constexpr int mostStops = 60;
    double meetingSeconds = 4;
    // Made in the library before the program starts.
    std::vector<std::string> projects;
    AccessibilityBus bus;
    const TemporaryFolder logs{"log-"};
    const PrivateScreen screen;
    // For a journey that records; the program started after it uses it, and goes before it.
    std::optional<PrivateSoundServer> sound;
    std::optional<PrivateKeyring> keyring;
    std::optional<LanguageService> language;
    std::unique_ptr<ChildProcess> program;
};

TEST_F(ScreenReaderJourney, TheFocusIsHeardWhereItIsAndNamed) {
    startMeeting();
    ASSERT_TRUE(waitUntil([&] { return !focus().empty() && focus()[0].name == "所有录音"; }));
    EXPECT_TRUE(pressFor("ctrl+f", "text", "搜索录音与转写"));
    EXPECT_TRUE(pressFor("Escape", "list", "所有录音"));
    // The arrows still move the selection.
    screen.xdotool({"key", "Down", "Up"});
    // Esc closes the question that Delete asks and gives the focus back to the list.
    EXPECT_TRUE(pressFor("Delete", "push button", "取消"));
    EXPECT_TRUE(pressFor("Escape", "list", "所有录音"));
    // So does Delete pressed while the edit menu is open, once.
    screen.xdotool({"key", "alt+e"});
    EXPECT_TRUE(pressFor("Delete", "push button", "取消"));
    EXPECT_TRUE(pressFor("Escape", "list", "所有录音"));

    // Every stop up to the transcript is named; the transcript is one stop.
    std::string last = "所有录音";
    for (int presses = 0; last != "转写正文" && presses < 25; ++presses) {
        screen.xdotool({"key", "Tab"});
        std::vector<AccessibleNode> heard;
        ASSERT_TRUE(waitUntil([&] {
            heard = focus();
            return !heard.empty() && heard.back().name != last;
        })) << "Tab did not move on from "
            << last;
        ASSERT_EQ(heard.size(), 1U) << heard[0].name << " and " << heard[1].name << " report the focus";
        ASSERT_FALSE(heard[0].name.empty()) << "the stop after " << last << " has no name";
        last = heard[0].name;
    }
    EXPECT_EQ(last, "转写正文");
}

TEST_F(ScreenReaderJourney, SettingsPagesAreHeardAsPagesAndSavingKeepsTheFocusOnThePage) {
    startMeeting();
    ASSERT_TRUE(waitUntil([&] { return !focus().empty(); }));
    // The settings open on the tab of the page that they show.
    ASSERT_TRUE(pressFor("ctrl+comma", "page tab", "通用"));
    EXPECT_TRUE(hasState(focus().at(0), "selected"));
    EXPECT_TRUE(pressFor("Down", "page tab", "录音"));
    EXPECT_TRUE(pressFor("Down", "page tab", "实时转写"));
    EXPECT_TRUE(pressFor("Down", "page tab", "录后转写"));
    // Tab meets the engines at the current one, and an arrow picks the other.
    EXPECT_TRUE(pressFor("Tab", "radio button", "云端"));
    EXPECT_TRUE(pressFor("Left", "radio button", "本机"));
    ASSERT_TRUE(waitUntil([&] { return !bus.named(*program, "保存").empty(); }));
    EXPECT_TRUE(pressFor("Tab", "combo box", "默认模型"));
    EXPECT_EQ(focus().at(0).text, "系统语音识别");
    EXPECT_TRUE(pressFor("Tab", "combo box", "识别语言"));
    EXPECT_EQ(focus().at(0).text, "普通话（中国大陆）");
    EXPECT_TRUE(pressFor("Tab", "push button", "管理本机模型…"));
    EXPECT_TRUE(pressFor("Tab", "push button", "还原"));
    EXPECT_TRUE(pressFor("Tab", "push button", "保存"));
    EXPECT_TRUE(pressFor("space", "radio button", "本机"));
    EXPECT_TRUE(bus.named(*program, "保存").empty());
}

TEST_F(ScreenReaderJourney, WhatAReaderTogglesInTheSettingsIsSaved) {
    startMeeting();
    ASSERT_TRUE(waitUntil([&] { return !focus().empty(); }));
    ASSERT_TRUE(pressFor("ctrl+comma", "page tab", "通用"));
    for (const char* page : {"录音", "实时转写", "录后转写", "说话人"})
        ASSERT_TRUE(pressFor("Down", "page tab", page));
    const std::string automatic = "录音结束后自动区分说话人";
    for (int presses = 0; focus().empty() || focus()[0].name != automatic; ++presses) {
        ASSERT_LT(presses, 20) << "Tab never reached " << automatic;
        const std::string before = focus().empty() ? "" : focus()[0].name;
        screen.xdotool({"key", "Tab"});
        ASSERT_TRUE(waitUntil([&] { return !focus().empty() && focus()[0].name != before; }));
    }
    EXPECT_EQ(focus()[0].role, "check box");
    EXPECT_TRUE(hasState(focus()[0], "checked"));
    bus.act(*program, "Toggle");
    const auto savedOff = [&] {
        if (!std::filesystem::exists(app.services.settingsFile))
            return false;
        const std::string saved = readFile(app.services.settingsFile);
        const std::string key = "\"speaker.autoAnalyze\"";
        const auto at = saved.find(key);
        return at != std::string::npos && saved.find_first_not_of(" :\t\n", at + key.size()) == saved.find("false", at);
    };
    EXPECT_TRUE(waitUntil(savedOff));
    EXPECT_FALSE(hasState(focus().at(0), "checked"));
}

// Space presses the button that a reader moved the focus to, as it presses one reached with Tab, opens the picker
// that has the focus, and plays only from where no control takes it: here, the list. The meeting plays for longer
// than any wait, so that a play begun by mistake is still heard at the end.
TEST_F(ScreenReaderJourney, SpacePressesTheButtonThatAReaderFocused) {
    sound.emplace();
    meetingSeconds = 300;
    startMeeting(true);
    ASSERT_TRUE(waitUntil([&] { return !focus().empty() && focus()[0].name == "所有录音"; }));
    screen.xdotool({"key", "Down", "Up"});
    ASSERT_TRUE(waitUntil([&] {
        return std::ranges::any_of(bus.named(*program, "产品周会"),
                                   [](const auto& node) { return node.role == "push button"; });
    }));
    const auto playing = [&] { return !bus.named(*program, "暂停").empty(); };
    bus.grabFocus(*program, "push button", "产品周会");
    ASSERT_TRUE(waitUntil([&] {
        const auto heard = focus();
        return heard.size() == 1 && heard[0].role == "push button" && heard[0].name == "产品周会";
    }));
    EXPECT_TRUE(pressFor("space", "text", "录音标题"));
    EXPECT_TRUE(pressFor("Escape", "push button", "产品周会"));

    screen.xdotool({"key", "ctrl+2"});
    ASSERT_TRUE(tabTo("展开纪要来源与范围"));
    EXPECT_TRUE(pressFor("space", "push button", "收起纪要来源与范围"));
    ASSERT_TRUE(tabTo("来源"));
    screen.xdotool({"key", "space"});
    EXPECT_TRUE(listOpens("来源"));
    screen.screenshot("space-on-the-summary-source");
    EXPECT_TRUE(pressFor("Escape", "combo box", "来源"));
    EXPECT_FALSE(playing());
    EXPECT_FALSE(bus.named(*program, "播放").empty());

    ASSERT_TRUE(tabTo("所有录音"));
    screen.xdotool({"key", "space"});
    EXPECT_TRUE(waitUntil(playing));
}

TEST_F(ScreenReaderJourney, TheAboutDialogIsHeardUnderItsName) {
    startMeeting();
    ASSERT_TRUE(waitUntil([&] { return !focus().empty() && focus()[0].name == "所有录音"; }));
    screen.xdotool({"key", "alt+h"});
    EXPECT_TRUE(pressFor("Return", "push button", "好"));
    EXPECT_TRUE(focusIn("关于 Orvane"));
    EXPECT_TRUE(pressFor("Escape", "list", "所有录音"));
}

// A menu that Space opens from a button goes on from its first item, which the reader hears.
TEST_F(ScreenReaderJourney, AMenuOpenedFromAButtonWithTheKeysIsHeardAtItsFirstItem) {
    startMeeting();
    ASSERT_TRUE(waitUntil([&] { return !focus().empty() && focus()[0].name == "所有录音"; }));
    screen.xdotool({"key", "Down", "Up"});
    ASSERT_TRUE(tabTo("分享与导出"));
    bus.listenForFocus(*program);
    screen.xdotool({"key", "space"});
    std::vector<AccessibleNode> heard;
    EXPECT_TRUE(waitUntil([&] {
        heard = bus.heardFocus();
        return !heard.empty() && heard.back().role == "menu item" && !heard.back().name.empty();
    })) << said(heard);
    EXPECT_TRUE(pressFor("Escape", "push button", "分享与导出"));
}

TEST_F(ScreenReaderJourney, TheAudioEditorIsHeardAsADialogUnderItsTitle) {
    startMeeting();
    ASSERT_TRUE(waitUntil([&] { return !focus().empty() && focus()[0].name == "所有录音"; }));
    screen.xdotool({"key", "Down", "Up"});
    const auto heardAsDialog = [&] {
        const auto named = bus.named(*program, "编辑音频");
        return std::ranges::any_of(named, [](const auto& node) { return node.role == "dialog"; });
    };
    // The command waits until the audio has been read.
    EXPECT_TRUE(waitUntil([&] {
        if (!heardAsDialog())
            screen.xdotool({"key", "ctrl+shift+e"});
        return heardAsDialog();
    }));
    screen.xdotool({"key", "Escape"});
    EXPECT_TRUE(pressFor("Escape", "list", "所有录音"));
}

// The keys that start a recording go on at the finish control of its card, whose name tells a screen reader that it
// records, and Space there saves it and comes back to the record button that takes the card's place: from Ctrl+N in
// the list, and from Space on 开始录音.
TEST_F(ScreenReaderJourney, ARecordingIsHeardWhereTheKeysStartAndFinishIt) {
    sound.emplace();
    startMeeting();
    ASSERT_TRUE(waitUntil([&] { return !focus().empty() && focus()[0].name == "所有录音"; }));
    // Saved, or thrown away where the sound had not come yet, the card goes in the same way.
    const auto speaker = sound->playIntoMicrophone(tone(500, 120));
    ASSERT_TRUE(pressFor("ctrl+n", "push button", "完成录音"));
    EXPECT_TRUE(pressFor("space", "push button", "开始录音"));
    // Space goes to the control that has the focus, not to the player of the recording just saved.
    ASSERT_TRUE(pressFor("space", "push button", "完成录音"));
    EXPECT_TRUE(pressFor("space", "push button", "开始录音"));
}

// With Tab alone a reader goes through the pages and the sheets on them, hears each stop named for what it is, and
// comes back where a sheet was opened once it is closed; and where the recording on a page goes, to the list.
TEST_F(ScreenReaderJourney, EveryStopOfThePagesAndSheetsIsNamedApartAndTheFocusIsNeverLost) {
    startMeeting(true);
    ASSERT_TRUE(waitUntil([&] { return !focus().empty() && focus()[0].name == "所有录音"; }));
    EXPECT_TRUE(namedApart(tabRound()));
    screen.xdotool({"key", "Down", "Up"});
    EXPECT_TRUE(namedApart(tabRound()));
    // The tab picker is met at the tab that is shown.
    screen.xdotool({"key", "ctrl+2"});
    const auto summary = tabRound();
    EXPECT_TRUE(namedApart(summary));
    EXPECT_TRUE(heard(summary, "radio button", "纪要"));

    const struct {
        const char* opener;
        const char* window;
    } sheets[] = {{"向转写内容提问", "问这份转写"}, {"重新生成…", "发送文字生成纪要？"}};
    for (const auto& [opener, window] : sheets) {
        ASSERT_TRUE(tabTo(opener));
        screen.xdotool({"key", "space"});
        ASSERT_TRUE(focusIn(window));
        EXPECT_TRUE(namedApart(tabRound()));
        EXPECT_TRUE(pressFor("Escape", "push button", opener));
    }
    // The menu opens at its first item. Qt's own file dialog stands in for the desktop's here: the keys come back from
    // it to the button.
    ASSERT_TRUE(tabTo("分享与导出"));
    screen.xdotool({"key", "space", "Return"});
    ASSERT_TRUE(focusIn("导出纪要与转写原文"));
    EXPECT_TRUE(pressFor("Escape", "push button", "分享与导出"));
    // Esc ends the editing of the title on the title.
    ASSERT_TRUE(tabTo("产品周会"));
    EXPECT_TRUE(pressFor("space", "text", "录音标题"));
    EXPECT_TRUE(pressFor("Escape", "push button", "产品周会"));

    ASSERT_TRUE(tabTo("所有录音"));
    EXPECT_TRUE(pressFor("Delete", "push button", "取消"));
    EXPECT_TRUE(pressFor("Tab", "push button", "移到最近删除"));
    EXPECT_TRUE(pressFor("space", "list", "所有录音"));
    ASSERT_TRUE(tabTo("筛选、排序与说话人库"));
    screen.xdotool({"key", "space", "Down", "Down", "Return"});
    ASSERT_TRUE(waitUntil([&] { return !bus.named(*program, "全部恢复").empty(); }));
    EXPECT_TRUE(namedApart(tabRound()));
    ASSERT_TRUE(tabTo("恢复"));
    EXPECT_TRUE(pressFor("space", "list", "所有录音"));
}

// A page of the settings, and where it has a choice of what it shows, the other one to pick with an arrow.
struct SettingsPageWalk {
    const char* name; // For the test's name.
    std::string page;
    std::string choice = {};
    std::string key = {};
    std::string picked = {};
    // The role and name of where the focus goes from 还原, which goes with the draft that the pick made; without
    // one, the key back undoes the pick.
    std::pair<std::string, std::string> undone = {};
    // Buttons that a reader must hear by these names, told apart by what they act on.
    std::vector<std::string> buttons = {};
};

const SettingsPageWalk settingsPages[] = {
    {"General", "通用"},
    {"Recording", "录音"},
    {"Realtime", "实时转写", "本机", "Right", "云端", {"push button", "管理本机模型…"}},
    {"Transcription", "录后转写", "云端", "Left", "本机", {"radio button", "自带 API Key（BYOK）"}},
    {"Speakers", "说话人"},
    {"Summary", "纪要与标题"},
    {"Models",
     "本机模型",
     "语音转写",
     "Right",
     "说话人",
     {},
     {"下载：R-IDI 极速版，133.9 MB", "下载语言包：普通话（中国大陆）"}},
    {"Privacy", "隐私与数据"},
    {"Agent", "Agent 接入"},
};

class SettingsPageJourney : public ScreenReaderJourney, public testing::WithParamInterface<SettingsPageWalk> {
protected:
    // Tab once more round the stops of a walk, opening the list of each choice on the way. A choice is heard by its
    // name, then by the option that it shows, and its open list by the same name.
    void openEachList(const std::vector<AccessibleNode>& stops) {
        for (const auto& stop : stops | std::views::drop(1)) {
            ASSERT_TRUE(pressFor("Tab", stop.role, stop.name));
            if (stop.role != "combo box")
                continue;
            EXPECT_FALSE(stop.text.empty()) << stop.name;
            EXPECT_NE(stop.text, stop.name);
            screen.xdotool({"key", "alt+Down"});
            EXPECT_TRUE(listOpens(stop.name));
            screen.screenshot(fmt::format("settings-{}-{}", GetParam().page, stop.name));
            EXPECT_TRUE(pressFor("Escape", "combo box", stop.name));
        }
    }
};

// The page with Tab alone from its tab, and the open list of each choice on it; where the page has a choice of what
// it shows, once more with the other picked, which 还原 then undoes with the focus on the page.
TEST_P(SettingsPageJourney, EveryStopAndEachOpenListIsNamedApart) {
    const auto& [name, page, choice, key, picked, undone, buttons] = GetParam();
    startMeeting();
    ASSERT_TRUE(waitUntil([&] { return !focus().empty(); }));
    ASSERT_TRUE(pressFor("ctrl+comma", "page tab", settingsPages[0].page));
    for (const auto* before = settingsPages; before->page != page; ++before)
        ASSERT_TRUE(pressFor("Down", "page tab", std::next(before)->page));
    screen.screenshot(fmt::format("settings-{}", page));
    const auto stops = tabRound();
    EXPECT_TRUE(namedApart(stops));
    for (const auto& button : buttons)
        EXPECT_TRUE(heard(stops, "push button", button));
    openEachList(stops);
    if (key.empty())
        return;
    ASSERT_TRUE(tabTo(choice));
    ASSERT_TRUE(pressFor(key, "radio button", picked));
    screen.screenshot(fmt::format("settings-{}-{}", page, picked));
    EXPECT_TRUE(namedApart(tabRound()));
    if (undone.first.empty()) {
        ASSERT_TRUE(tabTo(picked));
        EXPECT_TRUE(pressFor(key == "Right" ? "Left" : "Right", "radio button", choice));
    } else {
        ASSERT_TRUE(tabTo("还原"));
        EXPECT_TRUE(pressFor("space", undone.first, undone.second));
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, SettingsPageJourney, testing::ValuesIn(settingsPages),
                         [](const auto& info) { return std::string(info.param.name); });

// With the sidebar hidden, the card of a recording stands in the bottom bar: Space on its finish control saves the
// recording and comes back to the record tool of the toolbar that takes its place, whatever the page shows by then.
TEST_F(ScreenReaderJourney, WithTheSidebarHiddenTheFinishedRecordingHandsTheFocusToTheRecordTool) {
    sound.emplace();
    startMeeting();
    ASSERT_TRUE(waitUntil([&] { return !focus().empty() && focus()[0].name == "所有录音"; }));
    const auto speaker = sound->playIntoMicrophone(tone(500, 120));
    ASSERT_TRUE(tabTo("折叠侧边栏"));
    ASSERT_TRUE(pressFor("space", "push button", "展开侧边栏"));
    ASSERT_TRUE(pressFor("ctrl+n", "push button", "完成录音"));
    EXPECT_TRUE(pressFor("space", "push button", "开始录音"));
}

// The sheets of the library with Tab alone: renaming a recording, and those of an import, up to its failures; each
// gives the focus back where it was opened.
TEST_F(ScreenReaderJourney, TheSheetsOfRenamingAndImportingAreNamedApart) {
    replaceFile(app.home / "broken.wav", "not audio");
    startMeeting();
    ASSERT_TRUE(waitUntil([&] { return !focus().empty() && focus()[0].name == "所有录音"; }));
    screen.xdotool({"key", "Down", "Up"});
    screen.xdotool({"key", "Menu", "Down", "Down", "Return"});
    ASSERT_TRUE(focusIn("重命名录音"));
    screen.screenshot("rename");
    EXPECT_TRUE(namedApart(tabRound()));
    EXPECT_TRUE(pressFor("Escape", "list", "所有录音"));

    screen.xdotool({"key", "alt+f", "Down", "Return"});
    ASSERT_TRUE(focusIn("从语音备忘录导入"));
    screen.screenshot("memos");
    EXPECT_TRUE(namedApart(tabRound()));
    EXPECT_TRUE(pressFor("Escape", "list", "所有录音"));

    screen.xdotool({"key", "ctrl+shift+i"});
    ASSERT_TRUE(focusIn("选择音频文件"));
    screen.xdotool({"type", (app.home / "broken.wav").native()});
    // The field offers the file that it names, and Return imports what is typed all the same.
    screen.waitForWindows(*program, 3);
    ASSERT_TRUE(pressFor("Return", "list", "所有录音"));
    ASSERT_TRUE(tabTo("查看失败的文件"));
    screen.xdotool({"key", "space"});
    ASSERT_TRUE(focusIn("1 个文件导入失败"));
    screen.screenshot("import-failures");
    const auto failures = tabRound();
    EXPECT_TRUE(namedApart(failures));
    // Which file failed, in which folder, and why.
    EXPECT_TRUE(heard(failures, "list item",
                      "broken.wav · " + app.home.path().native() + " · 不是可读取的音频文件，或文件已损坏"));
    EXPECT_TRUE(pressFor("Escape", "push button", "查看失败的文件"));
}

// 返回全部录音 goes back to the list that now shows every recording, and letters typed next do not search.
TEST_F(ScreenReaderJourney, LeavingTheDeletedRecordingsGoesBackToTheListOfThemAll) {
    startMeeting();
    ASSERT_NO_FATAL_FAILURE(trashTheMeetingAndShowTheTrash());
    ASSERT_TRUE(tabTo("返回全部录音"));
    EXPECT_TRUE(pressFor("space", "list", "所有录音"));
    screen.xdotool({"type", "ab"});
    ASSERT_TRUE(pressFor("ctrl+f", "text", "搜索录音与转写"));
    EXPECT_EQ(focus().at(0).text, "");
}

// A recording restored with the keys alone, by 恢复 in its header, is said to come back without its sharing.
TEST_F(ScreenReaderJourney, ARestoreWithTheKeysSaysThatTheSharingIsNotRestored) {
    startMeeting();
    ASSERT_NO_FATAL_FAILURE(trashTheMeetingAndShowTheTrash());
    ASSERT_TRUE(tabTo("恢复"));
    EXPECT_TRUE(pressFor("space", "list", "所有录音"));
    const std::string said = "「产品周会」已回到所有录音，原有的 Agent 共享授权不会恢复。";
    EXPECT_TRUE(waitUntil([&] { return !bus.named(*program, said).empty(); }));
    screen.screenshot("restored-by-keys");
}

// Saving a model's settings takes the bar of 保存 away, and the focus goes back to the field that was saved, not to
// the removal of the key that the saving made appear.
TEST_F(ScreenReaderJourney, SavingTheSettingsOfAModelGoesBackToTheFieldThatWasSaved) {
    startMeeting(true);
    ASSERT_TRUE(waitUntil([&] { return !focus().empty(); }));
    ASSERT_TRUE(openSettingsAt("纪要与标题"));
    ASSERT_TRUE(tabTo("模型 ID"));
    const std::string model = focus().at(0).text;
    screen.xdotool({"key", "End"});
    screen.xdotool({"type", "x2"});
    ASSERT_TRUE(tabTo("保存"));
    EXPECT_TRUE(pressFor("space", "text", "模型 ID"));
    EXPECT_EQ(focus().at(0).text, model + "x2");
    EXPECT_TRUE(waitUntil([&] { return bus.named(*program, "保存").empty(); }));
}

// Down or Up on a closed choice opens its list, as Alt+Down does, and so does a letter, which would otherwise choose
// the first option that it begins: nothing is chosen until an option is.
TEST_F(ScreenReaderJourney, AnArrowOrALetterOnAClosedChoiceOpensItsListAndChoosesNothing) {
    startMeeting();
    ASSERT_TRUE(waitUntil([&] { return !focus().empty(); }));
    const auto saved = [&] {
        const auto& file = app.services.settingsFile;
        return std::filesystem::exists(file) ? readFile(file) : "";
    };
    const std::string before = saved();
    ASSERT_TRUE(pressFor("ctrl+comma", "page tab", "通用"));
    // A letter that begins no option opens the list as well; "o" begins OpenAI.
    const struct {
        const char* page;
        const char* choice;
        const char* key;
    } choices[] = {{"录音", "默认音源", "Down"},
                   {"录音", "默认音源", "x"},
                   {"纪要与标题", "服务商", "Down"},
                   {"纪要与标题", "服务商", "Up"},
                   {"纪要与标题", "服务商", "o"}};
    for (const auto& [page, choice, key] : choices) {
        ASSERT_TRUE(downThePagesTo(page));
        ASSERT_TRUE(tabTo(choice));
        const std::string shown = focus().at(0).text;
        screen.xdotool({"key", key});
        ASSERT_TRUE(listOpens(choice)) << key << " on " << choice;
        screen.screenshot(fmt::format("choice-list-after-{}", key));
        EXPECT_TRUE(pressFor("Escape", "combo box", choice));
        EXPECT_EQ(focus().at(0).text, shown) << key << " on " << choice;
        EXPECT_TRUE(bus.named(*program, "保存").empty()) << key << " on " << choice;
        // Tab comes round to the tab of the page.
        ASSERT_TRUE(tabTo(page));
    }
    EXPECT_EQ(saved(), before);
}

// Each project's choice of sharing is heard under the project's name, with what it is set to.
TEST_F(ScreenReaderJourney, TheSharingOfEachProjectIsHeardUnderItsName) {
    projects = {"Atlas", "Borealis"};
    startMeeting();
    ASSERT_TRUE(waitUntil([&] { return !focus().empty(); }));
    ASSERT_TRUE(openSettingsAt("Agent 接入"));
    const auto stops = tabRound();
    EXPECT_TRUE(namedApart(stops));
    for (const char* project : {"Atlas", "Borealis"}) {
        const auto picker = std::ranges::find(stops, std::string(project) + "的共享设置", &AccessibleNode::name);
        ASSERT_NE(picker, stops.end()) << project << said(stops);
        EXPECT_EQ(picker->role, "combo box");
        EXPECT_EQ(picker->text, "跟随默认设置");
    }
}

// The transcript's stop is heard as a list under its name, whose items are its sentences, each under who said it and
// when with what was said as its text; Tab goes on through the sentences, each heard inside its item.
TEST_F(ScreenReaderJourney, TheTranscriptIsHeardAsAListOfItsSentences) {
    startMeeting();
    ASSERT_TRUE(waitUntil([&] { return !focus().empty() && focus()[0].name == "所有录音"; }));
    screen.xdotool({"key", "Down", "Up"});
    ASSERT_TRUE(tabTo("转写正文"));
    EXPECT_EQ(focus().at(0).role, "list");
    const std::vector<std::string> items{"[list item \"说话人 1 · 00:00\" 第一句，我们开始。]",
                                         "[list item \"说话人 2 · 00:02\" 第二句，预算再谈。]"};
    std::vector<std::string> heard;
    EXPECT_TRUE(waitUntil([&] {
        heard.clear();
        for (const auto& item : bus.children(*program, "list", "转写正文"))
            heard.push_back(fmt::format("[{} \"{}\" {}]", item.role, item.name, item.text));
        return heard == items;
    })) << testing::PrintToString(heard);
    const struct {
        const char* time;
        const char* item;
        const char* text;
    } sentences[] = {{"00:00", "说话人 1 · 00:00", "第一句，我们开始。"},
                     {"00:02", "说话人 2 · 00:02", "第二句，预算再谈。"}};
    for (const auto& [time, item, text] : sentences) {
        ASSERT_TRUE(tabTo(fmt::format("从 {} 播放", time)));
        const auto holders = bus.holders(*program);
        ASSERT_GE(holders.size(), 2U) << said(holders);
        EXPECT_EQ(holders[0].role, "list item");
        EXPECT_EQ(holders[0].name, item);
        EXPECT_EQ(holders[0].text, text);
        EXPECT_EQ(holders[1].role, "list");
        EXPECT_EQ(holders[1].name, "转写正文");
    }
}

// With no people yet, the library of speakers has one stop that makes one; the transcript's sentences are heard with
// who said them and when.
TEST_F(ScreenReaderJourney, TheEmptySpeakerLibraryAndTheSentencesAreNamedApart) {
    startMeeting();
    ASSERT_TRUE(waitUntil([&] { return !focus().empty() && focus()[0].name == "所有录音"; }));
    screen.xdotool({"key", "Down", "Up"});
    ASSERT_TRUE(waitUntil([&] {
        const auto named = bus.named(*program, "说话人 2 · 00:02");
        return std::ranges::any_of(
            named, [](const auto& node) { return node.role == "text" && node.text == "第二句，预算再谈。"; });
    })) << said(bus.named(*program, "说话人 2 · 00:02"));
    ASSERT_TRUE(tabTo("筛选、排序与说话人库"));
    screen.xdotool({"key", "space", "Up", "Return"});
    ASSERT_TRUE(focusIn("说话人库"));
    screen.screenshot("people-empty");
    const auto stops = tabRound();
    EXPECT_TRUE(namedApart(stops));
    EXPECT_EQ(std::ranges::count(stops, "新建说话人", &AccessibleNode::name), 1) << said(stops);
}

} // namespace
} // namespace orvane::test
