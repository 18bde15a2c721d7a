#include "../capture/CaptureJourney.h"
#include "agent_share/SharedDirectory.h"
#include "agent_share/SharedRoom.h"
#include "agent_share/audio/AudioFailure.h"
#include "agent_share/audio/AudioStore.h"
#include "agent_share/store/AgentShareReader.h"
#include "app/MainExecutor.h"
#include "base/Json.h"
#include "base/ScopeExit.h"
#include "base/Text.h"
#include "core/sharing/AgentTexts.h"
#include "local/library/LocalLibrary.h"
#include "local/library/RecordingDeletion.h"
#include "local/library/RecordingEdits.h"
#include "local/post/ProviderSpeakerNamesStore.h"
#include "local/sharing/AgentShareLibrary.h"
#include "local/sharing/AgentShareSync.h"
#include "platform/database/DatabaseQueue.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/Places.h"
#include "platform/process/ChildProcess.h"
#include "support/agent_share/McpProgram.h"
#include "support/agent_share/StoppedReader.h"
#include "support/app/TestTranscription.h"
#include "support/base/ManualClock.h"
#include "support/local/DashScopeService.h"
#include "support/local/ShareSteps.h"
#include "support/local/TestTranscripts.h"
#include "support/platform/FailingDisk.h"
#include "support/platform/PrivateKeyring.h"
#include "support/platform/SmallDisk.h"
#include "support/platform/Unchangeable.h"
#include "support/ui/AccessibilityBus.h"
#include "support/ui/PrivateScreen.h"
#include "support/ui/SettingsTest.h"
#include "ui/kit/FileChooser.h"
#include "ui/kit/Kit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QMenu>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>

namespace orvane::test {
namespace {

using namespace testing;
using State = AgentShareStatus::State;

void waitForEdits(TestApp& app) {
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.updating(); }));
    settle();
}

void allow(TestApp& app, const AgentShareSettings& wanted) {
    app->agentShare.update([&](AgentShareSettings& settings) { settings = wanted; });
    waitForEdits(app);
}

// Keeps the shared folder, and the store in it that a publication writes in place, from being changed at all.
class FrozenShare {
public:
    explicit FrozenShare(const Path& folder) : folder_(folder) {
        if (std::filesystem::exists(folder / AgentShareFormat::databaseName))
            store_.emplace(folder / AgentShareFormat::databaseName);
    }

private:
    Unchangeable folder_;
    std::optional<Unchangeable> store_;
};

class SharingJourney : public SettingsTest {
protected:
    SharingJourney() { std::filesystem::remove_all(reader.directory()); }

    Uuid addTranscribed(const std::string& title, double seconds = 3) {
        const auto id = app.addRecording(title, tone(440, seconds));
        publishTranscript(*app->session.library(), id, {{"预算已经批准", 1.5, 2.5}});
        return id;
    }

    // Whether an agent could read the recording: by its id, or through an audio copy left in the shared directory.
    bool agentsRead(const Uuid& id) const {
        const bool listed = !callMcpTool("get_recording", {{"id", id.string()}}).value("isError", false);
        return listed || !copiesOf(id).empty();
    }

    std::vector<std::string> copiesOf(const Uuid& id) const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(reader.directory() / "AgentAudio", ignored))
            if (const auto name = entry.path().filename().string(); name.contains(id.string()))
                names.push_back(name);
        return names;
    }

    void erase(const Uuid& id) {
        app->recordingActions.requestRecordingAction(RecordingActions::Action::erase, id);
        app->recordingActions.answerPrompt(true);
    }

    const AgentShareReader reader{*sharedDirectory()};
};

// The user has confirmed the erase: agents read nothing of the recording from the moment it begins, also where a kill
// ends the program in the middle of it, and a quit waits for it to end.
TEST_F(SharingJourney, AnEraseCutShortLetsAgentsReadNothingOfTheRecordingAndIsToldAtTheNextLaunch) {
    launch();
    const auto id = addTranscribed("季度会议");
    const auto kept = addTranscribed("周会");
    allow(app, {.scope = AgentShareScope::all, .enabled = true, .shareAudio = true});
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending() && !copiesOf(id).empty(); }));
    ASSERT_TRUE(agentsRead(id));

    // Where a kill would end it, with its audio in the quarantine, this is what agents are left.
    std::optional<bool> readByAgents;
    app->session.library()->faults().arm(DeletionFault::crashAfterQuarantine, [&] {
        readByAgents = agentsRead(id);
        throw SimulatedFault("killed");
    });
    erase(id);
    ASSERT_TRUE(waitUntil([&] { return readByAgents.has_value() && !app.facts().isMutating; }));
    EXPECT_FALSE(*readByAgents);
    EXPECT_FALSE(agentsRead(id));
    EXPECT_TRUE(agentsRead(kept));

    launch();
    EXPECT_EQ(app->notice.text(), "“季度会议”的彻底删除未完成，录音已保留并设为不共享，可再次删除。");
    EXPECT_THAT(rows(), UnorderedElementsAre("季度会议", "周会"));
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending(); }));
    EXPECT_FALSE(agentsRead(id));

    // A quit waits for the erase under way, which then leaves nothing.
    std::binary_semaphore verified(0);
    app->session.library()->faults().arm(DeletionFault::afterVerification, [&] { verified.acquire(); });
    erase(id);
    ASSERT_TRUE(waitUntil([&] { return app.facts().erasingRecordings; }));
    app->quitGate.requestQuit();
    settle();
    EXPECT_EQ(quitsApproved, 0);
    verified.release();
    ASSERT_TRUE(waitUntil([&] { return quitsApproved == 1; }));
    launch();
    EXPECT_THAT(rows(), ElementsAre("周会"));
    EXPECT_EQ(app->notice.text(), std::nullopt);
}

// A kill before agents have lost the recording leaves the library as it was, and agents reading it. The next launch
// makes it 不共享 once sharing follows the library, so that agents stop reading it before that commit, and says so.
TEST_F(SharingJourney, AnEraseCutShortBeforeAgentsLostTheRecordingEndsWithItUnsharedAtTheNextLaunch) {
    launch();
    const auto id = addTranscribed("季度会议");
    const auto kept = addTranscribed("周会");
    allow(app, {.scope = AgentShareScope::all, .enabled = true, .shareAudio = true});
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending() && !copiesOf(id).empty(); }));

    std::atomic<bool> killed = false;
    app->session.library()->faults().arm(DeletionFault::crashBeforeJournalCommit, [&] {
        killed = true;
        throw SimulatedFault("killed");
    });
    erase(id);
    ASSERT_TRUE(waitUntil([&] { return killed && !app.facts().isMutating; }));
    EXPECT_TRUE(agentsRead(id));

    launch();
    const std::string told = "“季度会议”的彻底删除未完成，录音已保留并设为不共享，可再次删除。";
    ASSERT_TRUE(waitUntil([&] { return app->notice.text() == told; }));
    EXPECT_FALSE(agentsRead(id));
    showWindow(window());
    EXPECT_TRUE(shows(window(), told));
    EXPECT_TRUE(agentsRead(kept));
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending() && app->agentShare.loaded(); }));
    EXPECT_EQ(app->agentShare.context(id).choice, AgentShareChoice::denied);
    EXPECT_THAT(rows(), UnorderedElementsAre("季度会议", "周会"));
    EXPECT_FALSE(agentsRead(id));

    launch();
    EXPECT_EQ(app->notice.text(), std::nullopt);
}

// An erase killed as soon as its lease is made is told at the next launch, and stays told above the notices that the
// launch has after it, here of a shared folder that cannot be changed.
TEST_F(SharingJourney, AnEraseCutShortAsItsLeaseIsMadeIsToldAboveTheLaunchesLaterNotices) {
    launch();
    const auto id = addTranscribed("季度会议");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending() && agentsRead(id); }));

    std::atomic<bool> killed = false;
    app->session.library()->faults().arm(DeletionFault::crashAfterLease, [&] {
        killed = true;
        throw SimulatedFault("killed");
    });
    erase(id);
    ASSERT_TRUE(waitUntil([&] { return killed && !app.facts().isMutating; }));
    EXPECT_TRUE(agentsRead(id));

    const FrozenShare frozen(reader.directory());
    launch();
    const std::string told = "“季度会议”的彻底删除未完成，录音已保留";
    const std::string later = "Agent 共享库更新失败，旧内容可能仍可被读取。";
    ASSERT_TRUE(waitUntil([&] { return app->notice.text() == later; }));
    EXPECT_TRUE(app->notice.shown()->starts_with(told)) << *app->notice.shown();
    showWindow(window());
    EXPECT_TRUE(shows(window(), told));
    EXPECT_TRUE(shows(window(), later));
    EXPECT_THAT(rows(), ElementsAre("季度会议"));
    click(window(), "关闭提示");
    EXPECT_EQ(app->notice.shown(), std::nullopt);
}

// A 不共享 that the end of the program cuts short once agents have lost the recording, before its commit, is undone by
// the library: the next launch says so, and agents read the recording again.
TEST_F(SharingJourney, ATakeBackCutShortBeforeItsCommitIsToldAtTheNextLaunch) {
    launch();
    const auto id = addTranscribed("季度会议");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending() && agentsRead(id); }));

    // Where a kill would end it once the commit's observers have run.
    EXPECT_THROW(app->session.library()->database().write(
                     [&](SQLiteDatabase& db) { db.run("UPDATE recordings SET agent_share='denied' WHERE id=?", {id}); },
                     [] { throw SimulatedFault("killed"); }),
                 SimulatedFault);
    EXPECT_FALSE(agentsRead(id));

    launch();
    const std::string told = "“季度会议”的共享收回未完成，仍共享给 Agent，可再次设置。";
    ASSERT_TRUE(waitUntil([&] { return app->notice.text() == told; }));
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending() && agentsRead(id); }));
    launch();
    EXPECT_EQ(app->notice.text(), std::nullopt);
}

// A move to 最近删除 of recordings shared and not, or a project made 不共享, cut short in the same way: the next launch
// says what the user asked for and did not get.
TEST_F(SharingJourney, ATrashOrAProjectCutShortBeforeItsCommitIsToldAsTheUserAskedForIt) {
    launch();
    std::vector<Uuid> batch;
    for (const auto* title : {"周会", "复盘", "季度会议", "预算评审"})
        batch.push_back(addTranscribed(title));
    const auto project = AgentShareLibrary(*app->session.library()).createProject("Atlas");
    const auto inProject = addTranscribed("甲方报价");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    app->agentShare.setProject(inProject, project);
    waitForEdits(app);
    app->agentShare.setChoice(batch.front(), AgentShareChoice::denied);
    waitForEdits(app);
    const auto killedBeforeCommit = [&](const std::function<void(SQLiteDatabase&)>& body) {
        ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending(); }));
        EXPECT_THROW(app->session.library()->database().write(body, [] { throw SimulatedFault("killed"); }),
                     SimulatedFault);
        launch();
    };

    killedBeforeCommit([&](SQLiteDatabase& db) {
        const auto moment = Date::now();
        for (const auto& id : batch)
            RecordingEdits::trash(db, id, moment);
    });
    const std::string untrashed =
        "“预算评审”、“季度会议”、“复盘”等 4 条录音未移到最近删除，仍在原处，共享设置保持原样，"
        "可再次移到最近删除。";
    ASSERT_TRUE(waitUntil([&] { return app->notice.text() == untrashed; })) << app->notice.text().value_or("");
    EXPECT_EQ(rows().size(), 5);

    killedBeforeCommit(
        [&](SQLiteDatabase& db) { db.run("UPDATE projects SET inherit_share=0,shared=0 WHERE id=?", {project}); });
    const std::string unshared = "项目“Atlas”的共享收回未完成，它与其中 1 条录音仍共享给 Agent，可再次设置。";
    ASSERT_TRUE(waitUntil([&] { return app->notice.text() == unshared; })) << app->notice.text().value_or("");
    EXPECT_TRUE(agentsRead(inProject));
}

// Where `place` of `widget` lies in the window that holds it.
QPoint inItsWindow(const QWidget& widget, QPoint place) {
    return widget.mapTo(widget.window(), place);
}

// Where the entry of the open menu lies in the menu.
QPoint inOpenMenu(const UiText& entry) {
    QApplication::processEvents();
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu)
        throw std::runtime_error("no menu is open");
    for (QAction* action : menu->actions())
        if (action->text() == entry)
            return menu->actionGeometry(action).center();
    throw std::runtime_error("the menu has no " + entry.toStdString());
}

// The real program on an X server of its own, driven by real clicks, where the window of this process, laid out as
// the program's is, shows where to click.
class ProgramSharingJourney : public SharingJourney {
protected:
    // Shares 季度会议, of `seconds` and `lines` of transcript, after `others` short recordings, with their audio when
    // `audio`, and learns where the user clicks to erase it or to make it 不共享; or, where not `shared`, shares the
    // others alone, and learns where the user clicks to share it.
    void prepare(bool audio, int others = 0, double seconds = 3, int lines = 1, bool shared = true) {
        launch();
        for (int index = 0; index < others; ++index)
            addTranscribed(fmt::format("周会 {}", index), 0.5);
        id = addTranscribed(title, seconds);
        if (lines > 1) {
            std::vector<TranscriptLine> transcript;
            for (int line = 0; line < lines; ++line)
                transcript.push_back({fmt::format("第{}句：预算评审改到下周再谈，{}", line, Uuid::random().string()),
                                      seconds * line / lines, seconds * (line + 1) / lines, "A"});
            publishTranscript(*app->session.library(), id, transcript);
        }
        if (!shared) {
            app->agentShare.setChoice(id, AgentShareChoice::denied);
            waitForEdits(app);
        }
        allow(app, {.scope = AgentShareScope::all, .enabled = true, .shareAudio = audio});
        // With others, the audio may not all fit.
        if (!waitUntil([&] {
                return !app->agentShare.publicationPending() && agentsRead(id) == shared &&
                       AgentShareSync::readableIn(reader.directory()).size() ==
                           std::size_t(others + (shared ? 1 : 0)) &&
                       (!audio || others > 0 || !copiesOf(id).empty());
            }))
            throw std::runtime_error("the recordings never reached agents");
        learnPlaces(shared ? "会议 · Agent 可检索 · 全局共享" : "会议 · Agent 不可检索 · 单独排除");
        application.reset();
        app.quit();
    }

    // Where the row of 季度会议 is, 彻底删除… in its menu and the button that confirms it, and 不共享 and 跟随默认设置
    // in the menu of its sharing, which says `sharing`.
    void learnPlaces(const std::string& sharingSays) {
        clickRow(title);
        const auto titles = rows();
        for (int at = 0; at < int(titles.size()); ++at)
            rowOf[titles[at]] =
                inItsWindow(*list().viewport(), list().visualRect(list().model()->index(at, 0)).center());
        row = rowOf.at(title);
        openRowMenu(title);
        eraseEntry = inOpenMenu("彻底删除…");
        choose("彻底删除…");
        const auto& confirm = find<QAbstractButton>(openSheet(), "彻底删除");
        eraseButton = inItsWindow(confirm, confirm.rect().center());
        app->recordingActions.answerPrompt(false);
        const auto& sharing = find(window(), sharingSays);
        shareMenu = inItsWindow(sharing, sharing.rect().center());
        click(window(), sharingSays);
        unshareEntry = inOpenMenu("不共享");
        defaultEntry = inOpenMenu("跟随默认设置");
        QApplication::activePopupWidget()->close();
        settle();
    }

    // Returns once the program has published what it shares.
    void startProgram(std::map<std::string, std::optional<std::string>> environment = {}) {
        program = screen.startProgram(app.services, std::move(environment), logs / "orvane.log");
        screen.waitForWindows(*program, 1);
        main = screen.firstWindowOf(*program);
        if (!waitUntil([&] { return readFile(logs / "orvane.log").contains("agent share ready"); }))
            throw std::runtime_error("the program never published: " + readFile(logs / "orvane.log"));
    }

    // Clicks `place` in the program's window `window` with `button`, and gives the window that this opens. A click on
    // the main window is made again until it does: on a busy machine the program may not yet show or enable what
    // was clicked.
    std::string clickOpening(const std::string& window, QPoint place, int button = 1) {
        const auto before = screen.windowsOf(*program);
        std::string opened;
        const auto isOpen = [&] {
            for (const auto& shown : screen.windowsOf(*program))
                if (std::ranges::find(before, shown) == before.end())
                    opened = shown;
            return !opened.empty();
        };
        bool clicked = false;
        if (!waitUntil([&] {
                if (isOpen() || (std::exchange(clicked, true) && window != main))
                    return !opened.empty();
                clickIn(window, place, button);
                screen.xdotool({"sleep", "0.3"});
                return isOpen();
            }))
            throw std::runtime_error("the click opened nothing");
        return opened;
    }
    void clickIn(const std::string& window, QPoint place, int button = 1) {
        screen.xdotool({"mousemove", "--window", window, std::to_string(place.x()), std::to_string(place.y()), "click",
                        std::to_string(button)});
    }

    // Erases 季度会议 in the program, or makes it 不共享; `confirming` runs just before the click that does it. Another
    // recording, by its title, is made 不共享 as well.
    void takeBack(bool erase, const std::function<void()>& confirming = [] {}, const std::string& which = title) {
        screen.xdotool({"windowfocus", "--sync", main});
        const auto at = rowOf.at(which);
        clickIn(main, at);
        const std::string menu = clickOpening(main, erase ? at : shareMenu, erase ? 3 : 1);
        const std::string sheet = erase ? clickOpening(menu, eraseEntry) : std::string();
        confirming();
        clickIn(erase ? sheet : menu, erase ? eraseButton : unshareEntry);
    }

    // Kills the program as soon as the folders show a step, or stops it with `signal`: from a thread that does
    // nothing else, since the program takes its next step within a millisecond or so.
    class KillAtStep {
    public:
        KillAtStep(ChildProcess& program, StepSign sign, int signal = SIGKILL)
            : watch_(std::move(sign)), killer_([this, &program, signal](const std::stop_token& stop) {
                  while (!stop.stop_requested())
                      if (watch_.seen(std::chrono::milliseconds(5))) {
                          program.signal(signal);
                          killed_ = true;
                          return;
                      }
              }) {}

        bool killed() const { return killed_; }

    private:
        StepWatch watch_;
        std::atomic<bool> killed_ = false;
        std::jthread killer_;
    };

    KillAtStep killingAt(ShareStep step) {
        return {*program, signOf(step, app.services.libraryFolder, reader.directory())};
    }

    // Kills the program as soon as the folders show `step` of an erase or a 不共享.
    void killAt(bool erase, ShareStep step) {
        std::optional<KillAtStep> killer;
        takeBack(erase,
                 [&] { killer.emplace(*program, signOf(step, app.services.libraryFolder, reader.directory())); });
        const bool seen = waitUntil([&] { return killer->killed(); });
        killer.reset();
        program->signal(SIGKILL);
        program->wait();
        if (!seen)
            throw std::runtime_error("the program never took the step: " + readFile(logs / "orvane.log"));
    }

    static constexpr auto title = "季度会议";
    Uuid id;
    QPoint row, eraseEntry, eraseButton, shareMenu, unshareEntry, defaultEntry;
    std::map<std::string, QPoint> rowOf;
    const TemporaryFolder logs{"log-"};
    const PrivateScreen screen;
    std::unique_ptr<ChildProcess> program;
    std::string main;
};

// The user erases a shared recording, or makes it 不共享, and the program is killed at a step of it. The next launch
// either finishes what the user asked or says that it did not happen; agents read nothing that it took out of their
// reach before, nor anything that the launch leaves out of it.
struct KilledAction {
    bool erase = false;
    ShareStep step;
};

class KilledAtAStep : public ProgramSharingJourney, public WithParamInterface<KilledAction> {};

TEST_P(KilledAtAStep, TheNextLaunchFinishesOrTellsWhatTheUserDid) {
    const auto [erases, step] = GetParam();
    prepare(/*audio=*/step == ShareStep::audioWithdrawn);
    startProgram();
    killAt(erases, step);
    // A take-back had taken the recording out of agents' reach before its note or its audio moved.
    if (!erases)
        EXPECT_FALSE(agentsRead(id));

    launch();
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending() && app->agentShare.loaded(); }));
    const bool kept = std::ranges::count(rows(), std::string(title)) == 1;
    const bool shared = kept && app->agentShare.context(id).choice != AgentShareChoice::denied;
    const std::string said = app->notice.shown().value_or("");
    EXPECT_EQ(agentsRead(id), shared) << said;
    if (!erases) {
        // The 不共享 was committed, or the launch says that it was not.
        EXPECT_TRUE(kept);
        EXPECT_EQ(said, shared ? "“季度会议”的共享收回未完成，仍共享给 Agent，可再次设置。" : "") << said;
    } else if (kept) {
        // Once its lease names the recording, the erase that it was cut short makes it 不共享, and says only that.
        const std::string named = "“季度会议”的彻底删除未完成，录音已保留并设为不共享，可再次删除。";
        if (step != ShareStep::quarantineMade)
            EXPECT_EQ(said, named);
        else
            EXPECT_THAT(said, AnyOf(named, "一次彻底删除未完成，其录音已保留，可再次删除。"));
        EXPECT_EQ(shared, said != named) << said;
    }
    showWindow(window());
    if (!said.empty())
        EXPECT_TRUE(shows(window(), said));
}

// The erase's own take-back comes before its journal's commit, as a 不共享's does.
INSTANTIATE_TEST_SUITE_P(
    Steps, KilledAtAStep,
    Values(KilledAction{true, ShareStep::quarantineMade}, KilledAction{true, ShareStep::leasePlaced},
           KilledAction{true, ShareStep::withdrawalWritten}, KilledAction{false, ShareStep::withdrawalWritten},
           KilledAction{false, ShareStep::audioWithdrawn}),
    [](const auto& info) {
        return std::string(info.param.erase ? "erase_" : "unshare_") + std::string(rawValue(info.param.step));
    });

// What the user takes back while an agent's read keeps the store's log from being emptied into it, before the program
// is killed: 季度会议 made 不共享 once, and perhaps 周会 0 after it, with or without a kill and a launch between.
struct TakeBacksBeforeTheLogGoes {
    std::string_view name;
    bool second = false;
    bool killedBetween = false;

    friend void PrintTo(const TakeBacksBeforeTheLogGoes& steps, std::ostream* out) { *out << steps.name; }
};

class StoreLosingItsLog : public ProgramSharingJourney, public WithParamInterface<TakeBacksBeforeTheLogGoes> {};

// With the program closed, the store's log goes (a cleaner, a copy of the folder that took the store alone). Agents
// read the store as it was before those take-backs, and nothing of what any of them took back; the next launch lets the
// withdrawal go only once the store itself holds a publication without them.
TEST_P(StoreLosingItsLog, AStoreThatLostTheLogOfTakeBacksPublicationsServesNothingTakenBack) {
    const auto [name, second, killedBetween] = GetParam();
    prepare(/*audio=*/false, /*others=*/1);
    // 周会 0.
    auto shared = AgentShareSync::readableIn(reader.directory());
    shared.erase(id);
    ASSERT_EQ(shared.size(), 1);
    const auto other = std::optional(*shared.begin());
    startProgram();
    const auto store = reader.directory() / AgentShareFormat::databaseName;
    const auto withdrawal = reader.directory() / AgentShareFormat::withdrawalName;
    const auto generation = [&] {
        return SQLiteDatabase(store, SQLiteDatabase::Access::readOnly)
            .value<std::string>("SELECT value FROM meta WHERE key='generation'")
            .value_or("");
    };
    const auto found = [&](const Uuid& recording) {
        return callMcpTool("search", {{"query", "预算已经批准"}, {"all_projects", true}})
            .dump()
            .contains(text::lowercased(recording.string()));
    };
    const auto kill = [&] {
        program->signal(SIGKILL);
        program->wait();
    };
    const auto loseLog = [&] {
        for (const auto* suffix : {"-wal", "-shm"})
            std::filesystem::remove(store.string() + suffix);
    };
    ASSERT_TRUE(found(id) && found(*other));
    const auto published = generation();
    {
        SQLiteDatabase agent(store, SQLiteDatabase::Access::readOnly);
        agent.execute("BEGIN");
        ASSERT_EQ(agent.value<std::string>("SELECT value FROM meta WHERE key='generation'"), published);
        takeBack(/*erase=*/false);
        ASSERT_TRUE(waitUntil([&] { return generation() != published; })) << readFile(logs / "orvane.log");
        if (killedBetween) {
            kill();
            std::filesystem::rename(logs / "orvane.log", logs / "orvane-killed.log");
            const auto before = generation();
            startProgram();
            ASSERT_TRUE(waitUntil([&] { return generation() != before; })) << readFile(logs / "orvane.log");
        }
        if (second) {
            // Written down beside the store before the commit, whose note goes once it is seen; its publication
            // waits behind the log's emptying.
            takeBack(/*erase=*/false, [] {}, "周会 0");
            ASSERT_TRUE(waitUntil([&] {
                return readFile(withdrawal).contains(text::lowercased(other->string())) &&
                       !std::filesystem::exists(reader.directory() / AgentShareFormat::takeBackName);
            })) << readFile(logs / "orvane.log");
        }
        kill();
    }
    loseLog();
    EXPECT_EQ(generation(), published);
    EXPECT_FALSE(agentsRead(id));
    EXPECT_FALSE(found(id));
    EXPECT_EQ(agentsRead(*other), !second);
    EXPECT_EQ(found(*other), !second);

    launch();
    ASSERT_TRUE(waitUntil([&] {
        return !app->agentShare.publicationPending() && app->agentShare.loaded() &&
               !std::filesystem::exists(withdrawal);
    }));
    loseLog();
    EXPECT_FALSE(agentsRead(id));
    EXPECT_EQ(agentsRead(*other), !second);
}

INSTANTIATE_TEST_SUITE_P(TakeBacks, StoreLosingItsLog,
                         Values(TakeBacksBeforeTheLogGoes{"one"},
                                TakeBacksBeforeTheLogGoes{"two_in_a_row", /*second=*/true},
                                TakeBacksBeforeTheLogGoes{"two_with_a_kill_between", /*second=*/true,
                                                          /*killedBetween=*/true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An agent stopped inside a read keeps the store's log from being emptied after a 不共享, and someone removes the log
// and the withdrawal beside the store while the program runs: the program writes the withdrawal again at once, agents
// read nothing of what went, and the next 不共享 is published like any other.
TEST_F(ProgramSharingJourney, ALogAndWithdrawalRemovedBesideAStoppedAgentLeaveTheTakeBackInPlace) {
    prepare(/*audio=*/false, /*others=*/1);
    // 周会 0.
    auto shared = AgentShareSync::readableIn(reader.directory());
    shared.erase(id);
    ASSERT_EQ(shared.size(), 1);
    const auto other = *shared.begin();
    startProgram();
    const auto store = reader.directory() / AgentShareFormat::databaseName;
    const auto withdrawal = reader.directory() / AgentShareFormat::withdrawalName;
    const auto generation = [&] { return reader.status().generation; };
    const StoppedReader agent(store);
    const auto published = generation();
    takeBack(/*erase=*/false);
    ASSERT_TRUE(waitUntil([&] { return generation() > published; })) << readFile(logs / "orvane.log");
    ASSERT_FALSE(agentsRead(id));

    for (const auto* suffix : {"-wal", "-shm"})
        std::filesystem::remove(store.string() + suffix);
    std::filesystem::remove(withdrawal);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(withdrawal); })) << readFile(logs / "orvane.log");
    EXPECT_FALSE(agentsRead(id));
    EXPECT_TRUE(agentsRead(other));
    // The store, read at the generation that its file holds, is brought up to date.
    EXPECT_TRUE(waitUntil([&] { return generation() > published; })) << readFile(logs / "orvane.log");
    EXPECT_FALSE(agentsRead(id));

    const auto before = generation();
    takeBack(/*erase=*/false, [] {}, "周会 0");
    EXPECT_TRUE(waitUntil([&] { return !agentsRead(other); }));
    EXPECT_TRUE(waitUntil([&] { return generation() > before; })) << readFile(logs / "orvane.log");
    EXPECT_FALSE(agentsRead(id));
    EXPECT_THAT(readFile(logs / "orvane.log"),
                AllOf(Not(HasSubstr("disk I/O error")), Not(HasSubstr("Publication failed")),
                      Not(HasSubstr("already read failed"))));
}

// The same once the program has been opened again after the 不共享: the new run writes the withdrawal again as the run
// that wrote it would have, until the store file itself holds a later generation.
TEST_F(ProgramSharingJourney, ALogAndWithdrawalRemovedAfterARelaunchBesideAStoppedAgentLeaveTheTakeBackInPlace) {
    prepare(/*audio=*/false, /*others=*/1);
    auto shared = AgentShareSync::readableIn(reader.directory());
    shared.erase(id);
    const auto other = *shared.begin();
    startProgram();
    const auto store = reader.directory() / AgentShareFormat::databaseName;
    const auto withdrawal = reader.directory() / AgentShareFormat::withdrawalName;
    const StoppedReader agent(store);
    const auto published = reader.status().generation;
    takeBack(/*erase=*/false);
    ASSERT_TRUE(waitUntil([&] { return reader.status().generation > published; })) << readFile(logs / "orvane.log");
    program->signal(SIGTERM);
    program->wait();
    std::filesystem::rename(logs / "orvane.log", logs / "orvane-first.log");
    startProgram();

    for (const auto* suffix : {"-wal", "-shm"})
        std::filesystem::remove(store.string() + suffix);
    std::filesystem::remove(withdrawal);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(withdrawal); })) << readFile(logs / "orvane.log");
    EXPECT_FALSE(agentsRead(id));
    EXPECT_TRUE(agentsRead(other));
    EXPECT_TRUE(waitUntil([&] { return reader.status().generation > published; })) << readFile(logs / "orvane.log");
    EXPECT_FALSE(agentsRead(id));
}

// An agent stopped inside a read keeps the log of a 不共享's publication from being emptied, and someone removes the
// log alone: nobody can read the store as it stands, so the program builds it whole at once, and agents are told
// meanwhile that it is on its way, not that the open program is to be opened again.
TEST_F(ProgramSharingJourney, AStoreWhoseLogWentBesideAStoppedAgentIsBuiltAgainAtOnce) {
    prepare(/*audio=*/false, /*others=*/1);
    auto shared = AgentShareSync::readableIn(reader.directory());
    shared.erase(id);
    const auto other = *shared.begin();
    startProgram();
    const auto store = reader.directory() / AgentShareFormat::databaseName;
    const auto generation = [&] { return reader.status().generation; };
    const StoppedReader agent(store);
    const auto published = generation();
    takeBack(/*erase=*/false);
    ASSERT_TRUE(waitUntil([&] { return generation() > published; })) << readFile(logs / "orvane.log");
    const auto taken = generation();

    std::filesystem::remove(store.string() + "-wal");
    std::set<std::string> told;
    ASSERT_TRUE(waitUntil([&] {
        const auto read = callMcpTool("get_recording", {{"id", other.string()}});
        if (!read.value("isError", false))
            return true;
        told.insert(refusalOf(read));
        return false;
    })) << readFile(logs / "orvane.log");
    EXPECT_THAT(told, Each("共享库暂不可用：Orvane 正在更新共享库，请稍后再试。"));
    EXPECT_GT(generation(), taken);
    EXPECT_FALSE(agentsRead(id));
    EXPECT_THAT(readFile(logs / "orvane.log"), AllOf(HasSubstr("The share store lost its log, and is published again"),
                                                     Not(HasSubstr("Publication failed"))));
}

// Someone removes the store file while the program runs, and its whole build is held back as a long one is: the
// window says that agents read nothing and why, and answers meanwhile; agents are told that Orvane is updating it; once
// the store is in place, agents read it and the window says no more of it.
TEST_F(ProgramSharingJourney, AStoreFileRemovedIsSaidInTheWindowWhileItIsBuiltWhole) {
    prepare(/*audio=*/false, /*others=*/1);
    const AccessibilityBus bus;
    startProgram(bus.environment());
    ASSERT_TRUE(waitUntil([&] { return !bus.focused(*program).empty(); }));
    const auto store = reader.directory() / AgentShareFormat::databaseName;
    std::optional<FileDescriptor> held(FileDescriptor::open(reader.directory(), O_RDONLY | O_DIRECTORY));
    held->lock();
    std::filesystem::remove(store);
    const std::string lost = "Agent 暂时无法读取共享内容：共享库文件缺失，Orvane 正在重建共享库。";
    const auto said = [&] { return !bus.named(*program, lost).empty(); };
    ASSERT_TRUE(waitUntil(said)) << readFile(logs / "orvane.log");
    EXPECT_EQ(refusalOf(callMcpTool("get_recording", {{"id", id.string()}})),
              "共享库暂不可用：Orvane 正在更新共享库，请稍后再试。");
    // The window answers while the build waits.
    const auto focusedOn = [&](const std::string& name) {
        const auto heard = bus.focused(*program);
        return heard.size() == 1 && heard[0].name == name;
    };
    screen.xdotool({"key", "ctrl+comma"});
    ASSERT_TRUE(waitUntil([&] { return focusedOn("通用"); }));
    for (int presses = 0; !focusedOn("Agent 接入"); ++presses) {
        ASSERT_LT(presses, 12) << "the Agent 接入 page never came";
        screen.xdotool({"key", "Down", "sleep", "0.3"});
    }
    screen.screenshot("program-store-file-removed-said");

    held.reset();
    ASSERT_TRUE(waitUntil([&] { return agentsRead(id) && !said(); })) << readFile(logs / "orvane.log");
    EXPECT_FALSE(readFile(logs / "orvane.log").contains("Publication failed"));
}

// The user moves every recording to 最近删除, one of them not shared, and the program is killed as the withdrawal
// beside the store is renamed in. The next launch either finds them moved or says that none was, naming them all.
TEST_F(ProgramSharingJourney, ABatchTrashKilledAtItsWithdrawalIsToldAsNotMoved) {
    prepare(/*audio=*/false, /*others=*/5);
    launch();
    const auto unshared = app->session.library()->database().read(
        [](SQLiteDatabase& db) { return db.value<Uuid>("SELECT id FROM recordings WHERE title='周会 0'"); });
    app->agentShare.setChoice(unshared.value(), AgentShareChoice::denied);
    waitForEdits(app);
    application.reset();
    app.quit();

    startProgram();
    screen.xdotool({"windowfocus", "--sync", main});
    clickIn(main, row);
    screen.xdotool({"sleep", "0.5", "key", "--window", main, "ctrl+a", "sleep", "0.5", "key", "--window", main,
                    "Delete", "sleep", "1"});
    const auto killer = killingAt(ShareStep::withdrawalWritten);
    ASSERT_TRUE(waitUntil([&] {
        if (!killer.killed())
            screen.xdotool({"key", "--window", main, "Tab", "Return", "sleep", "1"});
        return killer.killed();
    })) << readFile(logs / "orvane.log");
    program->wait();

    launch();
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending() && app->agentShare.loaded(); }));
    const auto said = app->notice.shown().value_or("");
    if (rows().empty())
        EXPECT_EQ(said, "");
    else
        EXPECT_EQ(said, "“季度会议”、“周会 4”、“周会 3”等 6 条录音未移到最近删除，仍在原处，共享设置保持原样，"
                        "可再次移到最近删除。");
    EXPECT_EQ(agentsRead(id), !rows().empty());
    showWindow(window());
    if (!said.empty())
        EXPECT_TRUE(shows(window(), said));
}

// The user makes a project 不共享 on the Agent 接入 page, as a screen reader does, and the program is killed as the
// withdrawal beside the store is renamed in. The next launch either finds the project withdrawn or says so by its name.
TEST_F(ProgramSharingJourney, AProjectMadeUnsharedAndKilledAtItsWithdrawalIsToldByItsName) {
    launch();
    const auto project = AgentShareLibrary(*app->session.library()).createProject("Atlas");
    std::vector<Uuid> inProject;
    for (const auto* name : {"甲方报价", "需求评审", "上线复盘"})
        inProject.push_back(addTranscribed(name));
    const auto outside = addTranscribed("周会");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    for (const auto& member : inProject) {
        app->agentShare.setProject(member, project);
        waitForEdits(app);
    }
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending(); }));
    application.reset();
    app.quit();

    const AccessibilityBus bus;
    startProgram(bus.environment());
    const auto focusedOn = [&](const std::string& role, const std::string& name) {
        const auto heard = bus.focused(*program);
        return heard.size() == 1 && heard[0].role == role && (heard[0].name == name || heard[0].description == name);
    };
    ASSERT_TRUE(waitUntil([&] { return !bus.focused(*program).empty(); }));
    screen.xdotool({"key", "ctrl+comma"});
    ASSERT_TRUE(waitUntil([&] { return focusedOn("page tab", "通用"); }));
    for (int presses = 0; !focusedOn("page tab", "Agent 接入"); ++presses) {
        ASSERT_LT(presses, 12) << "the Agent 接入 page never came";
        screen.xdotool({"key", "Down", "sleep", "0.3"});
    }
    for (int presses = 0; !focusedOn("combo box", "Atlas的共享设置"); ++presses) {
        ASSERT_LT(presses, 60) << "Tab never reached the project's choice";
        screen.xdotool({"key", "Tab", "sleep", "0.2"});
    }
    const auto killer = killingAt(ShareStep::withdrawalWritten);
    // End opens the list; 不共享 is the last of the choices.
    screen.xdotool({"key", "End"});
    ASSERT_TRUE(waitUntil([&] {
        return std::ranges::any_of(bus.focused(*program), [](const AccessibleNode& node) {
            return node.role == "list" && node.name == "Atlas的共享设置";
        });
    }));
    screen.xdotool({"key", "End", "Return"});
    ASSERT_TRUE(waitUntil([&] { return killer.killed(); })) << readFile(logs / "orvane.log");
    program->wait();

    launch();
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending() && app->agentShare.loaded(); }));
    const auto said = app->notice.shown().value_or("");
    const auto* kept = app->agentShare.project(project);
    ASSERT_NE(kept, nullptr);
    const bool withdrawn = kept->shared == false;
    EXPECT_EQ(said, withdrawn ? "" : "项目“Atlas”的共享收回未完成，它与其中 3 条录音仍共享给 Agent，可再次设置。");
    for (const auto& member : inProject)
        EXPECT_EQ(agentsRead(member), !withdrawn);
    EXPECT_TRUE(agentsRead(outside));
    showWindow(window());
    if (!said.empty())
        EXPECT_TRUE(shows(window(), said));
}

// The user turns sharing on in the program while something else writes the store, so that its first store since is
// held up; the program is killed meanwhile, and its next launch is held up the same way: agents are told each time
// that the copy is on its way, never that sharing is off, and then read what is shared.
TEST_F(ProgramSharingJourney, SharingTurnedOnIsSaidToBeOnItsWayUntilItsFirstStoreIsIn) {
    launch();
    const auto id = app.addRecording(title, tone(440, 3));
    std::vector<TranscriptLine> lines;
    for (int line = 0; line < 4000; ++line)
        lines.push_back({fmt::format("第 {} 句：预算已经批准，下周复盘", line), line * 2.0, line * 2.0 + 1.5});
    publishTranscript(*app->session.library(), id, lines);
    allow(app, {.scope = AgentShareScope::all, .enabled = false});
    ASSERT_TRUE(
        waitUntil([&] { return !app->agentShare.publicationPending() && reader.status().state == State::disabled; }));
    application.reset();
    app.quit();

    const std::string onItsWay = "共享库暂不可用：Orvane 正在更新共享库，请稍后再试。";
    // A writer of our own on the store in place keeps the first store of sharing on from it, as a long publication
    // does: meanwhile the store in place is still the one of sharing off.
    std::optional<SQLiteDatabase> hold(std::in_place, reader.directory() / "agent-share.sqlite",
                                       SQLiteDatabase::Access::readWrite);
    hold->execute("BEGIN IMMEDIATE");
    const auto sharingOn = [&] {
        return std::filesystem::exists(reader.directory() / AgentShareFormat::enabledMarkerName);
    };

    const AccessibilityBus bus;
    startProgram(bus.environment());
    const auto focusedOn = [&](const std::string& name) {
        const auto heard = bus.focused(*program);
        return heard.size() == 1 && heard[0].name == name;
    };
    ASSERT_TRUE(waitUntil([&] { return !bus.focused(*program).empty(); }));
    screen.xdotool({"key", "ctrl+comma"});
    ASSERT_TRUE(waitUntil([&] { return focusedOn("通用"); }));
    for (int presses = 0; !focusedOn("Agent 接入"); ++presses) {
        ASSERT_LT(presses, 12) << "the Agent 接入 page never came";
        screen.xdotool({"key", "Down", "sleep", "0.3"});
    }
    for (int presses = 0; !focusedOn("允许 Agent 检索"); ++presses) {
        ASSERT_LT(presses, 60) << "Tab never reached the switch";
        screen.xdotool({"key", "Tab", "sleep", "0.2"});
    }
    screen.xdotool({"key", "space"});
    ASSERT_TRUE(waitUntil(sharingOn)) << readFile(logs / "orvane.log");
    EXPECT_EQ(refusalOf(callMcpTool("search", Json::object())), onItsWay);
    EXPECT_EQ(parseJson(runMcp({"status"}).output)["message"], onItsWay);
    program->signal(SIGKILL);
    program->wait();
    EXPECT_EQ(refusalOf(callMcpTool("search", Json::object())),
              "共享库暂不可用：共享库尚未建好。重新打开 Orvane 会按当前授权重建。");

    program = screen.startProgram(app.services, {}, logs / "relaunched.log");
    ASSERT_TRUE(waitUntil([&] { return refusalOf(callMcpTool("get_recording", {{"id", id.string()}})) == onItsWay; }))
        << readFile(logs / "relaunched.log");
    hold.reset();
    ASSERT_TRUE(waitUntil([&] { return !callMcpTool("search", Json::object()).value("isError", false); }))
        << readFile(logs / "relaunched.log");
    EXPECT_EQ(payloadOf(callMcpTool("search", Json::object()))["total"], 1);
}

// The program runs on a shared folder whose small disk has no room for all the audio, and the user makes a recording
// 不共享: once room is made on the disk, and nothing else changes, what was left out reaches agents.
TEST_F(ProgramSharingJourney, RoomMadeOnTheSharedDiskIsUsedWithoutAnotherChange) {
    const SmallDisk disk(reader.directory(), "2560k");
    prepare(/*audio=*/true, /*others=*/36);
    const auto shared = AgentShareSync::readableIn(reader.directory());
    ASSERT_EQ(shared.size(), 37u);
    ASSERT_LT(reader.audioIndex().size(), 36u);
    std::vector<Uuid> without;
    std::ranges::copy_if(shared, std::back_inserter(without),
                         [&](const Uuid& other) { return other != id && !reader.audioIndex().contains(other); });
    ASSERT_FALSE(without.empty());
    EXPECT_EQ(refusalOf(callMcpTool("get_audio_info", {{"recording_id", without.front().string()}})),
              "audio_unavailable");

    startProgram();
    takeBack(/*erase=*/false);
    ASSERT_TRUE(waitUntil([&] { return !agentsRead(id); }));
    disk.resize("16m");
    ASSERT_TRUE(waitUntil([&] { return reader.audioIndex().size() == 36; }));
    for (const Uuid& other : without)
        EXPECT_FALSE(callMcpTool("get_audio_info", {{"recording_id", other.string()}}).value("isError", false));
    EXPECT_FALSE(agentsRead(id));
}

// The program runs on a shared folder whose disk something else has nearly filled, with room for the note of a
// take-back and not for another store, and the user makes a recording 不共享: the audio of every other recording stays
// with agents, and once there is room the take-back is published without another change.
TEST_F(ProgramSharingJourney, ATakeBackOnANearlyFullDiskKeepsTheOtherAudioAndIsPublishedOnceThereIsRoom) {
    const SmallDisk disk(reader.directory(), "16m");
    prepare(/*audio=*/true, /*others=*/8, /*seconds=*/0.5);
    ASSERT_TRUE(waitUntil([&] { return reader.audioIndex().size() == 9; }));
    const auto store = std::int64_t(std::filesystem::file_size(reader.directory() / AgentShareFormat::databaseName));
    const auto copy = std::int64_t(std::filesystem::file_size(reader.directory() / "AgentAudio" / copiesOf(id).at(0)));
    // What the take-back frees by removing its copy is too little as well.
    ASSERT_LT((16 << 10) + copy + (8 << 10), store);
    std::vector<Uuid> others;
    for (const auto& other : std::views::keys(reader.audioIndex()))
        if (other != id)
            others.push_back(other);

    startProgram();
    disk.leave(16 << 10);
    takeBack(/*erase=*/false);
    ASSERT_TRUE(waitUntil([&] { return !agentsRead(id); }));
    // The publication that follows finds too little room, and removes nothing to look for some.
    const auto withdrawal = reader.directory() / AgentShareFormat::withdrawalName;
    ASSERT_TRUE(waitUntil([&] {
        return readFile(logs / "orvane.log").contains("no room for the share store") ||
               !std::filesystem::exists(withdrawal);
    }));
    for (const auto& other : others) {
        EXPECT_THAT(copiesOf(other), SizeIs(1));
        const auto read = callMcpTool("get_audio_info", {{"recording_id", other.string()}});
        if (read.value("isError", false))
            EXPECT_THAT(read["structuredContent"].value("message", ""),
                        MatchesRegex("共享目录所在的磁盘空间不足，无法记录或提供音频。请让用户再释放该磁盘的 "
                                     "[0-9.]+ MB 空间后再试。"));
    }

    disk.free();
    ASSERT_TRUE(waitUntil([&] {
        return !std::filesystem::exists(withdrawal) && AgentShareSync::readableIn(reader.directory()).size() == 8;
    }));
    EXPECT_EQ(reader.audioIndex().size(), 8);
    for (const auto& other : others)
        EXPECT_FALSE(callMcpTool("get_audio_info", {{"recording_id", other.string()}}).value("isError", false));
    EXPECT_FALSE(agentsRead(id));
}

// A take-back on a shared disk that something else has filled to the last page, where not even the note of what it
// withdrew can be written: the store goes at once, and the one built whole after it keeps the very audio copies of
// the recordings that stay shared, for which the disk has no room to copy them again.
TEST_F(ProgramSharingJourney, ATakeBackOnAFullDiskKeepsTheAudioCopiesOfWhatStaysShared) {
    const SmallDisk disk(reader.directory(), "24m");
    prepare(/*audio=*/true, /*others=*/3);
    ASSERT_TRUE(waitUntil([&] { return reader.audioIndex().size() == 4; }));
    std::map<Uuid, std::vector<std::string>> copies;
    for (const auto& other : std::views::keys(reader.audioIndex()))
        if (other != id)
            copies.emplace(other, copiesOf(other));
    const auto store = reader.directory() / AgentShareFormat::databaseName;
    const auto inode = [&] {
        struct stat status{};
        return stat(store.c_str(), &status) == 0 ? status.st_ino : 0;
    };
    const auto taken = inode();

    startProgram();
    disk.fill();
    takeBack(/*erase=*/false);
    ASSERT_TRUE(waitUntil([&] { return !agentsRead(id); }));
    ASSERT_TRUE(waitUntil([&] { return AgentShareSync::readableIn(reader.directory()).size() == 3; }));
    // Built whole, since the one that it replaces was taken away.
    EXPECT_NE(inode(), taken);
    EXPECT_EQ(reader.audioIndex().size(), 3);
    for (const auto& [other, names] : copies) {
        EXPECT_EQ(copiesOf(other), names);
        EXPECT_FALSE(callMcpTool("get_audio_info", {{"recording_id", other.string()}}).value("isError", false));
    }
    EXPECT_FALSE(agentsRead(id));
}

// A process that holds the lock of the agents' audio folder and is stopped inside it, as an agent suspended inside an
// audio call, until it is killed.
class StoppedInsideTheAudioLock {
public:
    explicit StoppedInsideTheAudioLock(const Path& folder)
        : process_({"/bin/sh", "-c", "exec 9<\"$1\"; flock 9; kill -STOP $$", "sh", folder.string()}) {
        const auto held = [&] {
            return !FileDescriptor::open(folder, O_RDONLY | O_DIRECTORY).tryLock() &&
                   readFile(fmt::format("/proc/{}/stat", process_.id())).contains(") T ");
        };
        if (!waitUntil(held))
            throw std::runtime_error("the audio folder's lock was never taken");
    }
    ~StoppedInsideTheAudioLock() { end(); }

    void end() {
        if (std::exchange(ended_, true))
            return;
        process_.signal(SIGKILL);
        process_.wait();
    }

private:
    ChildProcess process_;
    bool ended_ = false;
};

// A 不共享 beside an agent stopped inside an audio call ends at once, and so does the publication that follows: what
// went is refused to agents at once, its audio copy goes once the agent lets go, and the rest keeps its audio.
TEST_F(ProgramSharingJourney, ATakeBackBesideAnAgentStoppedInsideAnAudioCallEndsAtOnce) {
    prepare(/*audio=*/true, /*others=*/1);
    ASSERT_TRUE(waitUntil([&] { return reader.audioIndex().size() == 2; }));
    auto shared = AgentShareSync::readableIn(reader.directory());
    shared.erase(id);
    const auto other = *shared.begin();
    startProgram();
    const auto audioOf = [&](const Uuid& recording) {
        return !callMcpTool("get_audio_info", {{"recording_id", recording.string()}}).value("isError", false);
    };
    ASSERT_TRUE(audioOf(id));
    // Whether the store itself, as a publication wrote it, still holds the recording.
    const auto stored = [&] {
        SQLiteDatabase db(reader.directory() / AgentShareFormat::databaseName, SQLiteDatabase::Access::readOnly);
        return db.exists("SELECT 1 FROM recordings WHERE id=?", {text::lowercased(id.string())});
    };
    ASSERT_TRUE(stored());
    StoppedInsideTheAudioLock agent(reader.directory() / "AgentAudio");

    takeBack(/*erase=*/false);
    ASSERT_TRUE(waitUntil([&] { return !stored(); })) << readFile(logs / "orvane.log");
    EXPECT_TRUE(callMcpTool("get_recording", {{"id", id.string()}}).value("isError", false));
    EXPECT_FALSE(audioOf(id));
    EXPECT_FALSE(copiesOf(id).empty());
    EXPECT_TRUE(AgentShareSync::readableIn(reader.directory()).contains(other));

    agent.end();
    EXPECT_TRUE(waitUntil([&] { return copiesOf(id).empty(); })) << readFile(logs / "orvane.log");
    EXPECT_TRUE(waitUntil([&] { return audioOf(other); })) << readFile(logs / "orvane.log");
    EXPECT_FALSE(agentsRead(id));
}

// A take-back of a long transcript on a disk that something else has filled: the program asks for the room in which
// its publication fits, and once just that is freed, publishes it with no other change, though what is written on the
// disk meanwhile, as by an agent's read, takes a little of it.
TEST_F(ProgramSharingJourney, ATakeBackWithoutRoomIsPublishedOnceTheRoomItAsksForIsFreed) {
    const SmallDisk disk(reader.directory(), "24m");
    prepare(/*audio=*/false, /*others=*/4, /*seconds=*/3, /*lines=*/3000);
    startProgram();
    disk.leave(16 << 10);
    takeBack(/*erase=*/false);
    ASSERT_TRUE(waitUntil([&] { return !agentsRead(id); }));
    const std::regex asked("no room for the share store, which fits with ([0-9]+) bytes free");
    std::smatch wanted;
    std::string log;
    ASSERT_TRUE(waitUntil([&] {
        log = readFile(logs / "orvane.log");
        return std::regex_search(log, wanted, asked);
    }));
    screen.xdotool({"windowfocus", "--sync", main});
    // The page that says how much to free, to be looked at.
    screen.xdotool({"key", "--window", main, "ctrl+comma"});
    screen.xdotool({"sleep", "1", "mousemove", "86", "393", "click", "1", "sleep", "1"});
    screen.screenshot("program-publication-without-room");

    // Just what it asked for, less a few pages that something else takes, and no other change.
    disk.grow(std::stoll(wanted[1]) - sharedRoom::available(reader.directory()) - (20 << 10));
    ASSERT_TRUE(waitUntil([&] {
        return !std::filesystem::exists(reader.directory() / AgentShareFormat::withdrawalName) &&
               AgentShareSync::readableIn(reader.directory()).size() == 4;
    }));
    EXPECT_FALSE(agentsRead(id));
    screen.screenshot("program-publication-in-after-room");
}

// A recording shared on a disk that something else has filled, whose long transcript adds pages to the store: freeing
// the room that the program asks for lets the update in and its log be emptied into the grown store, and leaves the
// disk the room that it keeps beside the store.
TEST_F(ProgramSharingJourney, FreeingTheRoomAskedForAnUpdateThatGrowsTheStoreLeavesTheRoomKept) {
    const SmallDisk disk(reader.directory(), "24m");
    prepare(/*audio=*/true, /*others=*/3, /*seconds=*/3, /*lines=*/8000, /*shared=*/false);
    const auto log = reader.directory() / "agent-share.sqlite-wal";
    const auto storeBytes = [&] {
        return std::int64_t(std::filesystem::file_size(reader.directory() / AgentShareFormat::databaseName));
    };
    const auto before = storeBytes();

    startProgram();
    disk.leave(16 << 10);
    screen.xdotool({"windowfocus", "--sync", main});
    clickIn(main, row);
    clickIn(clickOpening(main, shareMenu), defaultEntry);
    const std::regex asked("no room for the share store, which fits with ([0-9]+) bytes free");
    std::smatch wanted;
    std::string said;
    ASSERT_TRUE(waitUntil([&] {
        said = readFile(logs / "orvane.log");
        return std::regex_search(said, wanted, asked);
    }));
    screen.xdotool({"windowfocus", "--sync", main});
    screen.xdotool({"key", "--window", main, "ctrl+comma"});
    screen.xdotool({"sleep", "1", "mousemove", "86", "393", "click", "1", "sleep", "1"});
    screen.screenshot("program-growing-update-without-room");

    // The refusal names the full disk; nothing after the room is there may find it full again.
    const auto refused = readFile(logs / "orvane.log").size();
    disk.grow(std::stoll(wanted[1]) - sharedRoom::available(reader.directory()) - (20 << 10));
    ASSERT_TRUE(waitUntil([&] { return AgentShareSync::readableIn(reader.directory()).size() == 4; }));
    // Once the log is emptied, and its pages are back on the disk: a log cut to nothing gives them back one by one
    // after it says so.
    EXPECT_TRUE(waitUntil([&] {
        struct stat status{};
        return stat(log.c_str(), &status) == 0 && status.st_size == 0 && status.st_blocks == 0;
    }));
    EXPECT_GT(storeBytes(), before + (1 << 20));
    EXPECT_GE(sharedRoom::available(reader.directory()), sharedRoom::keptFree(storeBytes()));
    const auto afterRoom = readFile(logs / "orvane.log").substr(refused);
    EXPECT_FALSE(afterRoom.contains("database or disk is full")) << afterRoom;
    screen.screenshot("program-growing-update-in");
}

// The program's window says at once that a take-back in a shared folder that cannot be changed at all leaves agents
// reading what it withdrew, though its publication is held back, and says no more of it once that is in.
TEST_F(ProgramSharingJourney, ATakeBackInAnUnchangeableFolderIsSaidAtOnce) {
    const SmallDisk disk(reader.directory(), "16m");
    prepare(/*audio=*/false, /*others=*/1);
    const AccessibilityBus bus;
    startProgram(bus.environment());
    const Unchangeable frozen(reader.directory());
    std::optional<SQLiteDatabase> writer(std::in_place, reader.directory() / AgentShareFormat::databaseName,
                                         SQLiteDatabase::Access::readWriteExisting);
    writer->execute("BEGIN IMMEDIATE");
    takeBack(/*erase=*/false);
    const auto warning = "Agent 共享库更新失败，旧内容可能仍可被读取。";
    const auto said = [&] { return !bus.named(*program, warning).empty(); };
    ASSERT_TRUE(waitUntil(said)) << readFile(logs / "orvane.log");
    // Not by the publication, which the writer holds back.
    EXPECT_FALSE(readFile(logs / "orvane.log").contains("Publication failed"));
    screen.screenshot("program-unchangeable-take-back-said");
    EXPECT_TRUE(agentsRead(id));

    writer.reset();
    ASSERT_TRUE(waitUntil([&] { return !agentsRead(id) && !said(); }));
    EXPECT_EQ(AgentShareSync::readableIn(reader.directory()).size(), 1);
}

// An agent that reads one recording again and again, each time through a new orvane-mcp, as agents do.
class RepeatedReads {
public:
    explicit RepeatedReads(const Uuid& id)
        : reader_([this, id](const std::stop_token& stop) {
              while (!stop.stop_requested()) {
                  ChildProcess child({mcpProgram(), "get", id.string()}, {.environment = {{"HOME", places::home()}},
                                                                          .inheritEnvironment = false,
                                                                          .pipeOutput = true,
                                                                          .errorFile = folder_ / "errors"});
                  child.readOutput();
                  const bool read = child.wait() == 0;
                  const std::scoped_lock lock(mutex_);
                  ++reads_;
                  if (!read)
                      failures_.push_back(readFile(folder_ / "errors"));
              }
          }) {}

    int reads() const {
        const std::scoped_lock lock(mutex_);
        return reads_;
    }
    std::vector<std::string> failures() const {
        const std::scoped_lock lock(mutex_);
        return failures_;
    }

private:
    const TemporaryFolder folder_;
    mutable std::mutex mutex_;
    int reads_ = 0;
    std::vector<std::string> failures_;
    std::jthread reader_;
};

// The program runs on a shared folder whose disk something else keeps full: agents that keep reading, each time
// through a new orvane-mcp, read every time.
TEST_F(ProgramSharingJourney, AgentsReadTheTextOfADiskThatIsKeptFull) {
    const SmallDisk disk(reader.directory(), "24m");
    prepare(/*audio=*/true, /*others=*/4);
    startProgram();
    const KeptFull full(disk);
    std::vector<std::unique_ptr<RepeatedReads>> agents;
    for (int agent = 0; agent < 4; ++agent)
        agents.push_back(std::make_unique<RepeatedReads>(id));
    const auto reads = [&] {
        int count = 0;
        for (const auto& agent : agents)
            count += agent->reads();
        return count;
    };
    ASSERT_TRUE(waitUntil([&] { return reads() > 200; }));
    for (const auto& agent : agents)
        EXPECT_THAT(agent->failures(), IsEmpty());
}

// The open descriptors of `program` that name `folder`.
int descriptorsOf(const ChildProcess& program, const Path& folder) {
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", program.id()), ignored))
        count += std::filesystem::read_symlink(entry.path(), ignored) == folder;
    return count;
}

// A take-back waits to be published while official clients read another recording again and again, and while someone
// replaces the withdrawal with a copy of itself: the program holds no more than a few descriptors of the shared
// directory meanwhile, agents' reads start nothing, and the take-back is published once it can be.
TEST_F(ProgramSharingJourney, ATakeBackThatWaitsHoldsAFewDescriptorsWhateverAgentsDo) {
    prepare(/*audio=*/false, /*others=*/4);
    const auto shared = AgentShareSync::readableIn(reader.directory());
    const auto other = *std::ranges::find_if(shared, [&](const Uuid& one) { return one != id; });
    startProgram();
    // A writer of our own keeps the publication from the store, as a long one does, and the directory's lock is held
    // as by a publication that is finishing.
    std::optional<SQLiteDatabase> writer(std::in_place, reader.directory() / AgentShareFormat::databaseName,
                                         SQLiteDatabase::Access::readWrite);
    writer->execute("BEGIN IMMEDIATE");
    const auto withdrawal = reader.directory() / AgentShareFormat::withdrawalName;
    takeBack(/*erase=*/false);
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(withdrawal); }));
    std::optional<FileDescriptor> directoryLock(openSharedDirectory(reader.directory()));
    directoryLock->lock();

    auto calls = Json::array();
    for (int call = 0; call < 150; ++call)
        calls.push_back({{"name", "get_recording"}, {"arguments", {{"id", other.string()}}}});
    std::atomic<int> clientsDone = 0;
    std::vector<Json> seen(4);
    std::vector<std::jthread> clients;
    for (auto& client : seen)
        clients.emplace_back([&] {
            client = callThroughClient(mcpProgram(), reader.directory(), calls);
            ++clientsDone;
        });
    int whileAgentsRead = 0;
    while (clientsDone < 4)
        whileAgentsRead = std::max(whileAgentsRead, descriptorsOf(*program, reader.directory()));
    clients.clear();
    // At most the one that the waiting publication's own try holds, which its schedule, not the agents, begins.
    EXPECT_LE(whileAgentsRead, 1);
    for (const auto& client : seen)
        for (const auto& result : client["results"])
            EXPECT_FALSE(result.value("isError", false)) << writeJson(result);

    // Each change is looked at, one at a time.
    int whileReplaced = 0;
    for (int copy = 0; copy < 40; ++copy) {
        const auto again = withdrawal.native() + ".again";
        std::filesystem::copy_file(withdrawal, again);
        std::filesystem::rename(again, withdrawal);
        whileReplaced = std::max(whileReplaced, descriptorsOf(*program, reader.directory()));
    }
    EXPECT_LE(whileReplaced, 2);

    directoryLock.reset();
    writer.reset();
    ASSERT_TRUE(waitUntil([&] { return !std::filesystem::exists(withdrawal); })) << readFile(logs / "orvane.log");
    EXPECT_FALSE(agentsRead(id));
    EXPECT_THAT(readFile(logs / "orvane.log"), Not(HasSubstr("changed from outside")));
}

// Taking recordings back, in each of the ways the user can, leaves an agent that keeps reading another one never
// without it, and reading it through the same audio copy.
TEST_F(SharingJourney, TakeBacksLeaveAgentsReadingWhatStaysShared) {
    launch();
    const auto kept = addTranscribed("周会");
    const auto unshared = addTranscribed("季度会议");
    const auto trashed = addTranscribed("复盘");
    const auto erased = addTranscribed("年会");
    allow(app, {.scope = AgentShareScope::all, .enabled = true, .shareAudio = true});
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending() && !copiesOf(erased).empty(); }));
    const auto copy = copiesOf(kept);
    ASSERT_EQ(copy.size(), 1u);

    const RepeatedReads reads(kept);
    const auto readsSoon = [&] {
        const int before = reads.reads();
        return waitUntil([&] { return reads.reads() > before + 1; });
    };
    ASSERT_TRUE(readsSoon());
    app->agentShare.setChoice(unshared, AgentShareChoice::denied);
    waitForEdits(app);
    for (const auto [action, id] :
         {std::pair(RecordingActions::Action::trash, trashed), std::pair(RecordingActions::Action::erase, erased)}) {
        app->recordingActions.requestRecordingAction(action, id);
        app->recordingActions.answerPrompt(true);
        ASSERT_TRUE(waitUntil([&] { return !app.facts().isMutating; }));
        ASSERT_TRUE(readsSoon());
    }
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending(); }));
    ASSERT_TRUE(readsSoon());
    for (const auto& id : {unshared, trashed, erased})
        EXPECT_FALSE(agentsRead(id));
    EXPECT_THAT(reads.failures(), IsEmpty());
    EXPECT_EQ(copiesOf(kept), copy);
}

// Another program that holds the library's database in a write transaction, as a second sqlite3 can, until it ends.
class LibraryLock {
public:
    explicit LibraryLock(const Path& database)
        : sqlite_({"sqlite3", database.native()}, {.pipeInput = true, .pipeOutput = true}) {
        // Waiting for a write of the program's own that may be under way, as the sqlite3 shell does not by itself.
        send(".timeout 60000\nBEGIN EXCLUSIVE;\n.print locked\n");
        std::string said;
        char buffer[64];
        while (!said.contains("locked")) {
            const auto count = ::read(sqlite_.output().get(), buffer, sizeof buffer);
            if (count <= 0)
                throw std::runtime_error("sqlite3 ended before it held the lock: " + said);
            said.append(buffer, static_cast<std::size_t>(count));
        }
    }
    ~LibraryLock() { release(); }

    void release() {
        if (sqlite_.exitStatus())
            return;
        send("COMMIT;\n.quit\n");
        sqlite_.wait();
    }

private:
    void send(std::string_view commands) {
        if (::write(sqlite_.input().get(), commands.data(), commands.size()) != static_cast<ssize_t>(commands.size()))
            throw std::system_error(errno, std::generic_category(), "write to sqlite3");
    }

    ChildProcess sqlite_;
};

// A take-back whose commit fails leaves the recording shared, as its badge says, and names why: a full disk, or
// another program that holds the library. Once that program lets go, nothing says a failure that is no longer so.
TEST_F(SharingJourney, ATakeBackThatCannotBeCommittedNamesItsCause) {
    const SmallDisk disk(app.services.libraryFolder, "16m");
    launch();
    const auto id = addTranscribed("季度会议");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    ASSERT_EQ(reader.search({}).total, 1);
    const auto takeBackFails = [&](const std::string& cause) {
        SCOPED_TRACE(cause);
        app->agentShare.setChoice(id, AgentShareChoice::denied);
        waitForEdits(app);
        EXPECT_EQ(app->agentShare.message(), "共享状态未更新，" + cause);
        EXPECT_EQ(app->notice.text(), "共享状态未更新，" + cause);
        EXPECT_TRUE(agentsRead(id));
        EXPECT_TRUE(app->agentShare.isShared(id));
    };

    disk.fill();
    takeBackFails("磁盘空间不足");
    disk.free();

    LibraryLock lock(app.services.libraryFolder / "library.sqlite");
    takeBackFails("资料库正被其他程序使用");
    // Nothing is wrong with the recording's audio.
    showWindow(window());
    clickRow("季度会议");
    EXPECT_TRUE(shows(window(), "未能读取音频，资料库正被其他程序使用，文件未修改"));
    app->agentShare.requestReload();
    ASSERT_TRUE(waitUntil([&] {
        return app->agentShare.message().has_value() &&
               app->agentShare.message()->starts_with("Agent 接入设置读取失败");
    }));
    EXPECT_EQ(app->agentShare.message(), "Agent 接入设置读取失败，资料库正被其他程序使用");
    lock.release();
    app->agentShare.requestReload();
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.message(); }));
    EXPECT_EQ(app->notice.text(), std::nullopt);
    openSettings(SettingsPage::agent);
    EXPECT_TRUE(hides(settings(), "Agent 接入设置读取失败"));

    // Taken back once the library can be changed, and said to be so.
    app->agentShare.setChoice(id, AgentShareChoice::denied);
    waitForEdits(app);
    EXPECT_FALSE(agentsRead(id));
    EXPECT_TRUE(hides(settings(), "共享状态未更新"));
    EXPECT_TRUE(shows(settings(), "已更新 · "));
}

// Each recording's control names why sharing fails, as the settings page does: a library that another program holds
// while a publication reads it, a shared disk that is full at the launch, and a library that is read-only at the
// launch while the shared directory can be written.
TEST_F(SharingJourney, EachRecordingsControlNamesWhySharingFails) {
    const SmallDisk disk(reader.directory());
    const auto clock = std::make_shared<ManualClock>();
    app.services.executor = makeMainExecutor(clock);
    std::optional<LibraryLock> lock;
    std::optional<ReadOnlyBind> readOnlyLibrary;
    struct Case {
        std::string screen;
        std::string title;
        std::function<void(const Uuid&)> fail;
        std::string row;
        std::string summary;
    };
    const std::vector<Case> cases{
        {"control-on-a-held-library", "季度会议",
         [&](const Uuid& id) {
             // Held once the rename is in and shown, before its publication reads the library.
             app->browser.select(id);
             const auto renamed = app->recordingActions.rename(id, "年度会议");
             ASSERT_TRUE(waitUntil([&] { return renamed.isSettled(); }));
             ASSERT_TRUE(renamed.get());
             showWindow(window());
             clickRow("年度会议");
             lock.emplace(app.services.libraryFolder / "library.sqlite");
             clock->advance(2s);
             ASSERT_TRUE(waitUntil([&] { return app->agentShare.syncError().has_value(); }));
             EXPECT_EQ(app->agentShare.syncError(),
                       "共享库更新或清理失败，资料库正被其他程序使用。已保存的录音不受影响。");
         },
         "年度会议", "会议 · Agent 状态未知 · 共享更新失败，资料库正被其他程序使用"},
        {"control-on-a-full-disk", "周会",
         [&](const Uuid& id) {
             app->agentShare.setChoice(id, AgentShareChoice::denied);
             waitForEdits(app);
             // Once the run before has ended: the emptying of the store's log after its take-back gives room back,
             // whenever it comes.
             application.reset();
             app.quit();
             disk.fill();
             launch();
             ASSERT_FALSE(app->agentShare.available());
         },
         "周会", "会议 · Agent 不可检索 · 接入不可用，磁盘空间不足"},
        {"control-on-a-read-only-library", "月会",
         [&](const Uuid&) {
             readOnlyLibrary.emplace(app.services.libraryFolder);
             launch();
             ASSERT_TRUE(waitUntil([&] { return app->agentShare.syncError().has_value(); }));
             EXPECT_EQ(app->agentShare.syncError(), "共享库更新或清理失败，资料库所在位置只读。已保存的录音不受影响。");
         },
         "月会", "会议 · Agent 状态未知 · 共享更新失败，资料库所在位置只读"},
    };
    for (const auto& [screen, title, fail, row, summary] : cases) {
        SCOPED_TRACE(summary);
        lock.reset();
        readOnlyLibrary.reset();
        disk.free();
        launch();
        const auto id = addTranscribed(title);
        allow(app, {.scope = AgentShareScope::all, .enabled = true});
        ASSERT_TRUE(waitUntil([&] { return app->agentShare.available() && !app->agentShare.publicationPending(); }));
        fail(id);
        showWindow(window());
        clickRow(row);
        EXPECT_TRUE(waitUntil([&] { return findNow(window(), summary) != nullptr; }));
        screenshot(window(), screen);
    }
}

// A commit that withdraws something leaves agents no more than the user allows, before any publication: a kill right
// after it, while an earlier publication still runs, cannot leave the store as it was.
TEST_F(SharingJourney, ATurnOffIsOutOfAgentsReachWhenItsCommitReturns) {
    launch();
    addTranscribed("季度会议");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    ASSERT_EQ(reader.search({}).total, 1);
    std::optional<Json> searched;
    const auto watching = app->session.library()->database().observe({"agent_share_settings"}, [&](SQLiteDatabase&) {
        if (!searched)
            searched = callMcpTool("search", Json::object());
    });
    allow(app, {.scope = AgentShareScope::all, .enabled = false});
    ASSERT_TRUE(searched.has_value());
    EXPECT_TRUE(searched->value("isError", false)) << writeJson(*searched);
    EXPECT_EQ(reader.status().state, State::disabled);
}

// Names turned off: from the commit of the switch, agents read each speaker by the number that the publication which
// follows writes in its place, and the answer stays the same once that publication is in.
TEST_F(SharingJourney, NamesTurnedOffAreReadAsNumberedSpeakersFromTheSwitch) {
    launch();
    const auto id = app.addRecording("季度会议", tone(440, 3));
    publishTranscript(*app->session.library(), id,
                      {{"预算已经批准", 0, 1, "A"}, {"下周发布", 1, 2, "B"}, {"好的", 2, 3, "A"}});
    const ProviderSpeakerNamesStore names(*app->session.library());
    const auto seen = *names.snapshot(id);
    names.save({.scope = seen.publication.scope(),
                .key = seen.targets.at(0).id,
                .catalogRevision = seen.catalog.revision,
                .name = "张三"});
    AgentShareSettings settings{.scope = AgentShareScope::all, .enabled = true, .shareNames = true};
    allow(app, settings);
    const auto speakers = [&] {
        std::vector<std::string> read;
        const auto served = payloadOf(callMcpTool("get_transcript", {{"id", id.string()}}));
        for (const auto& segment : served.value("segments", Json::array()))
            read.push_back(segment.value("speaker", "(none)"));
        return read;
    };
    ASSERT_THAT(speakers(), Contains("张三"));

    std::optional<std::vector<std::string>> atTheSwitch;
    const auto watching = app->session.library()->database().observe({"agent_share_settings"}, [&](SQLiteDatabase&) {
        if (!atTheSwitch)
            atTheSwitch = speakers();
    });
    settings.shareNames = false;
    allow(app, settings);
    const std::vector<std::string> numbered{"说话人 1", "说话人 2", "说话人 1"};
    ASSERT_TRUE(atTheSwitch.has_value());
    EXPECT_EQ(*atTheSwitch, numbered);
    // Once the store file itself holds the publication, its log emptied into it, nothing withdrawn is left beside it.
    ASSERT_TRUE(waitUntil([&] {
        return !app->agentShare.publicationPending() &&
               !std::filesystem::exists(reader.directory() / AgentShareFormat::withdrawalName);
    }));
    EXPECT_EQ(speakers(), numbered);
}

// The user takes recordings back through their controls while another writer holds the store, as a long publication
// does, so that the publication that follows each waits: a control is free again once agents can no longer read what
// it took back, the page stays free and says 正在更新… meanwhile, and a second take-back, a move into a project that
// is not shared, waits for nothing either. Once the store is free, both are published and agents read only what stays.
TEST_F(SharingJourney, EachAgentControlIsFreeOnceItsTakeBackIsInPlace) {
    launch();
    const auto unshared = addTranscribed("季度会议");
    const auto moved = addTranscribed("周会");
    const auto kept = addTranscribed("复盘");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    app->agentShare.createProject("私人");
    waitForEdits(app);
    app->agentShare.setProjectShared(app->agentShare.projects().at(0).id, false);
    waitForEdits(app);
    ASSERT_EQ(reader.search({}).total, 3);
    showWindow(window());
    openSettings(SettingsPage::agent);
    std::optional<SQLiteDatabase> hold(std::in_place, reader.directory() / AgentShareFormat::databaseName,
                                       SQLiteDatabase::Access::readWrite);
    hold->execute("BEGIN IMMEDIATE");

    struct TakeBack {
        std::string row;
        std::string choice;
        std::string control;
        Uuid id;
    };
    for (const auto& [row, choice, control, id] :
         {TakeBack{"季度会议", "不共享", "会议 · Agent 不可检索 · 单独排除", unshared},
          TakeBack{"周会", "私人", "会议 · 私人 · Agent 不可检索 · 项目排除", moved}}) {
        SCOPED_TRACE(control);
        clickRow(row);
        click(window(), "会议 · Agent 可检索 · 全局共享");
        choose(choice);
        ASSERT_TRUE(waitUntil([&] {
            const auto* shown = findNow(window(), control);
            return shown && shown->isEnabled();
        }));
        EXPECT_FALSE(agentsRead(id));
        EXPECT_TRUE(agentsRead(kept));
        EXPECT_FALSE(app.facts().agentShareBusy);
        EXPECT_TRUE(app->agentShare.updating());
        EXPECT_TRUE(shows(settings(), "正在更新…"));
        EXPECT_TRUE(find(settings(), "允许 Agent 检索").isEnabled());
    }
    screenshot(window(), "agent-control-free-while-published");

    hold.reset();
    // What was withdrawn stays beside the store until the store file itself holds the publication, its log emptied.
    ASSERT_TRUE(waitUntil([&] {
        return !app->agentShare.updating() && !app->agentShare.publicationPending() &&
               !std::filesystem::exists(reader.directory() / AgentShareFormat::withdrawalName);
    }));
    EXPECT_EQ(app->agentShare.syncError(), std::nullopt);
    EXPECT_TRUE(shows(settings(), "已更新 · "));
    EXPECT_EQ(reader.search({}).total, 1);
    EXPECT_FALSE(agentsRead(unshared));
    EXPECT_FALSE(agentsRead(moved));
    EXPECT_TRUE(agentsRead(kept));
}

// A change that waits for its quiet period is published before the program ends.
TEST_F(SharingJourney, AQuitPublishesANewTitleFirst) {
    const auto clock = std::make_shared<ManualClock>();
    app.services.executor = makeMainExecutor(clock);
    launch();
    const auto id = addTranscribed("季度会议");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    app->browser.select(id);
    const auto renamed = app->recordingActions.rename(id, "年度会议");
    ASSERT_TRUE(waitUntil([&] { return renamed.isSettled(); }));
    ASSERT_TRUE(renamed.get());
    app->quitGate.requestQuit();
    ASSERT_TRUE(waitUntil([&] { return quitsApproved == 1; }));
    EXPECT_THAT(writeJson(payloadOf(callMcpTool("get_recording", {{"id", id.string()}}))), HasSubstr("年度会议"));
}

TEST_F(SharingJourney, AnAgentFindsARecordingOnlyWhileItIsShared) {
    EXPECT_EQ(reader.status().state, State::notConfigured);
    launch();
    EXPECT_EQ(reader.status().state, State::disabled);
    addTranscribed("季度会议");
    openSettings(SettingsPage::agent);
    click(settings(), "允许 Agent 检索");
    // Its first store, which shares nothing yet, is in place once it is published.
    waitForEdits(app);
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
    // A configuration shows its lines as they are written, however narrow the window.
    const auto labels = settings().findChildren<QLabel*>();
    const auto opencode = std::ranges::find_if(
        labels, [](const QLabel* label) { return label->text().startsWith("// ~/.config/opencode"); });
    ASSERT_NE(opencode, labels.end());
    EXPECT_GE((*opencode)->width(), (*opencode)->sizeHint().width());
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

// A folder is bound in the chooser of the rest of the program. Its real path is looked for on a thread of its own: on
// a mount whose names hold, the chooser still closes, and the library's other work goes on meanwhile.
TEST_F(SharingJourney, AProjectIsBoundToAFolderChosenWithoutWaitingOnIt) {
    const auto clock = std::make_shared<ManualClock>();
    app.services.executor = makeMainExecutor(clock);
    launch();
    openSettings(SettingsPage::agent);
    fill(settings(), "新项目名称", "Atlas");
    click(settings(), "添加");
    waitForEdits(app);
    const Uuid atlas = app->agentShare.projects().at(0).id;
    const TemporaryFolder folder;
    makeFolders(folder / "atlas");
    // Moves the clock on a little at a time, so that a sleep begun meanwhile is reached too.
    const auto showsAsTimePasses = [&](const std::string& text) {
        return waitUntil([&] {
            clock->advance(50ms);
            return visibleText(settings()).contains(text);
        });
    };
    click(settings(), "为Atlas绑定仓库路径");
    auto* chooser = &dynamic_cast<FileChooser&>(openSheet());
    EXPECT_TRUE(shows(*chooser, "绑定"));
    chooser->setFolder(folder / "atlas");
    click(*chooser, "绑定");
    EXPECT_TRUE(shows(settings(), std::filesystem::canonical(folder / "atlas").native()));

    const FailingDisk disk{folder / "remote"};
    const auto repos = disk.mount() / "repos";
    makeFolders(repos);
    // Not yet looked up by the mount, whose lookups in the folder wait with its listing.
    makeFolders(disk.backingOf(repos / "borealis"));
    disk.holdListingsOf(repos);
    const ScopeExit letGo([&] {
        disk.letListingsGo();
        disk.letCallsGo();
    });
    click(settings(), "为Atlas绑定仓库路径");
    chooser = &dynamic_cast<FileChooser&>(openSheet());
    chooser->setFolder(repos);
    ASSERT_TRUE(waitUntil([&] { return disk.holdsListing(); }));
    const QPointer<FileChooser> open = chooser;
    press("Escape");
    EXPECT_TRUE(waitUntil([&] { return !open; }));
    auto lookingSince = clock->now();
    app->agentShare.addPath(atlas, (repos / "borealis").native());
    const auto reached = spawn(app.services.executor, app->session.run([](const LocalLibrary& library) {
                             return library.deletedCount();
                         })).result();
    EXPECT_TRUE(waitUntil([&] { return reached.isSettled(); }));
    EXPECT_TRUE(showsAsTimePasses("正在查找…"));
    EXPECT_LT(clock->now() - lookingSince, placeUnansweredAfter);
    EXPECT_THAT(visibleText(settings()), testing::Not(HasSubstr((repos / "borealis").native())));
    disk.letListingsGo();
    EXPECT_TRUE(shows(settings(), (repos / "borealis").native()));
    EXPECT_TRUE(hides(settings(), "正在查找…"));

    // A folder that does not answer within a few seconds is bound neither then nor once it answers.
    makeFolders(disk.backingOf(repos / "cygnus"));
    disk.holdCallsOn(repos / "cygnus");
    lookingSince = clock->now();
    app->agentShare.addPath(atlas, (repos / "cygnus").native());
    ASSERT_TRUE(waitUntil([&] { return disk.heldCalls() > 0; }));
    EXPECT_TRUE(showsAsTimePasses("正在查找…"));
    screenshot(settings(), "bind-looking");
    EXPECT_TRUE(showsAsTimePasses("路径未绑定，此位置没有响应"));
    screenshot(settings(), "bind-unanswered");
    EXPECT_GE(clock->now() - lookingSince, placeUnansweredAfter);
    EXPECT_TRUE(hides(settings(), "正在查找…"));
    disk.letCallsGo();
    EXPECT_TRUE(waitUntil([] { return threadsLeftWaiting() == 0; }));
    settle();
    EXPECT_EQ(app->agentShare.projects().at(0).paths.size(), 2u);
    EXPECT_THAT(visibleText(settings()), testing::Not(HasSubstr((repos / "cygnus").native())));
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

// The shared directory is replaced by a file while a recording is withdrawn, and comes back later.
TEST_F(SharingJourney, AWithdrawalThatCannotBePublishedIsTriedAgainUntilItIs) {
    const auto clock = std::make_shared<ManualClock>();
    app.services.executor = makeMainExecutor(clock);
    launch();
    const auto id = addTranscribed("季度会议");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    ASSERT_EQ(reader.search({}).total, 1);
    const Path published = reader.directory().native() + ".published";
    std::filesystem::rename(reader.directory(), published);
    std::ofstream(reader.directory()) << "not a folder";
    const ScopeExit cleanup([&] { std::filesystem::remove_all(published); });

    app->agentShare.setChoice(id, AgentShareChoice::denied);
    waitForEdits(app);
    const auto warning = "Agent 共享库更新失败，Agent 暂时无法读取共享内容，正在重试。";
    EXPECT_EQ(app->notice.text(), warning);
    openSettings(SettingsPage::agent);
    EXPECT_TRUE(shows(settings(), warning));
    // Between the tries the folder is looked at every 2 s.
    const auto nextLook = [&] { return waitUntil([&] { return clock->nextDeadline() == clock->now() + 2s; }); };
    // The tries 2 and 4 s apart fail, and the next waits 8 s.
    for (int look = 0; look < 4; ++look) {
        ASSERT_TRUE(nextLook());
        clock->advance(2s);
    }
    EXPECT_EQ(AgentShareReader(published).search({}).total, 1);

    // It comes at the next look once the folder can be written again, not 4 s later.
    ASSERT_TRUE(nextLook());
    std::filesystem::remove(reader.directory());
    std::filesystem::rename(published, reader.directory());
    clock->advance(2s);
    ASSERT_TRUE(waitUntil([&] { return reader.search({}).total == 0; }));
    EXPECT_TRUE(hides(settings(), warning));
    EXPECT_EQ(app->notice.text(), std::nullopt);
    EXPECT_EQ(app->agentShare.syncError(), std::nullopt);
}

// The next edit publishes what the failed one could not, and the warning goes with the failure.
TEST_F(SharingJourney, AWithdrawalThatTheNextEditPublishesLeavesNoWarning) {
    const auto clock = std::make_shared<ManualClock>();
    app.services.executor = makeMainExecutor(clock);
    launch();
    const auto id = addTranscribed("季度会议");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    const Path published = reader.directory().native() + ".published";
    std::filesystem::rename(reader.directory(), published);
    std::ofstream(reader.directory()) << "not a folder";
    app->agentShare.setChoice(id, AgentShareChoice::denied);
    waitForEdits(app);
    EXPECT_EQ(app->notice.text(), "Agent 共享库更新失败，Agent 暂时无法读取共享内容，正在重试。");

    std::filesystem::remove(reader.directory());
    std::filesystem::rename(published, reader.directory());
    allow(app, {.scope = AgentShareScope::all, .enabled = true, .shareNames = true});
    EXPECT_EQ(reader.search({}).total, 0);
    EXPECT_EQ(app->agentShare.syncError(), std::nullopt);
    EXPECT_EQ(app->notice.text(), std::nullopt);
}

// A failure that leaves agents nothing that the user has withdrawn waits for the next change.
TEST_F(SharingJourney, AGrantThatCannotBePublishedIsNotRetried) {
    const auto clock = std::make_shared<ManualClock>();
    app.services.executor = makeMainExecutor(clock);
    app.launch();
    const auto id = addTranscribed("季度会议");
    allow(app, {.enabled = true});
    std::filesystem::remove_all(reader.directory());
    std::ofstream(reader.directory()) << "not a folder";
    app->agentShare.setChoice(id, AgentShareChoice::granted);
    waitForEdits(app);
    EXPECT_TRUE(app->agentShare.syncError().has_value());
    EXPECT_EQ(app->notice.text(), std::nullopt);
    EXPECT_EQ(clock->nextDeadline(), std::nullopt);
    std::filesystem::remove(reader.directory());
}

// What stopped a publication is named where it is known, and otherwise the folder is to be checked.
TEST_F(SharingJourney, APublicationOntoAReadOnlyFolderNamesIt) {
    launch();
    const auto id = addTranscribed("季度会议");
    allow(app, {.enabled = true});
    {
        const ReadOnlyBind readOnly(reader.directory());
        app->agentShare.setChoice(id, AgentShareChoice::granted);
        waitForEdits(app);
        EXPECT_EQ(app->agentShare.syncError(), "共享库更新或清理失败，共享目录所在位置只读。已保存的录音不受影响。");
    }
    std::filesystem::remove_all(reader.directory());
    std::ofstream(reader.directory()) << "not a folder";
    app->agentShare.setChoice(id, AgentShareChoice::denied);
    waitForEdits(app);
    EXPECT_EQ(app->agentShare.syncError(), "共享库更新或清理失败，请检查共享目录。已保存的录音不受影响。");
    std::filesystem::remove(reader.directory());
}

TEST_F(SharingJourney, TheOpenPageFollowsWhatAgentsRead) {
    launch();
    const auto id = addTranscribed("季度会议");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    openSettings(SettingsPage::agent);
    EXPECT_TRUE(shows(settings(), "暂无访问"));

    callMcpTool("search", {{"query", "预算"}});
    // Each publication reads the log again, as each reload does.
    allow(app, {.scope = AgentShareScope::all, .enabled = true, .shareAudio = true});
    EXPECT_TRUE(shows(settings(), "检索 · 1 条录音"));
    callMcpTool("get_recording", {{"id", id.string()}});
    app->agentShare.requestReload();
    EXPECT_TRUE(shows(settings(), "读取录音 · 1 条录音"));
}

// An agent's program names itself, and could make up a second row, turn the tool's title around, hide its name or push
// the tool and the count off the row with that name. The log keeps each name as it came.
TEST_F(SharingJourney, AClientsNameShowsOnOneLineAsItCame) {
    launch();
    addTranscribed("季度会议");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    std::string longName;
    for (int piece = 0; piece < 10; ++piece)
        longName += "很长的客户名称";
    longName += "结尾";
    const std::pair<std::string, std::string> names[]{
        {"Claude\u202E写转取读\n伪造 · 读取录音 · 9 条录音", "Claude\\u{202E}写转取读\\u{000A}伪造 · 读…"},
        {"\u200B", "\\u{200B}"},
        {"\uFEFFClaude", "\\u{FEFF}Claude"},
        {"", "（空名称）"},
        // Names that draw nothing, though none of their characters is a format character.
        {"  ", "\\u{0020}\\u{0020}"},
        {"\u3000\u3164", "\\u{3000}\\u{3164}"},
        {"\u115F\u2800", "\\u{115F}\\u{2800}"},
        {"\u034F", "\\u{034F}"},
        {"\uFE0F", "\\u{FE0F}"},
        {longName, std::string(text::prefix(longName, 32)) + "…"},
    };
    std::string input;
    for (const auto& [name, shown] : names) {
        const Json hello{{"id", 1},
                         {"method", "initialize"},
                         {"params", {{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", name}}}}}};
        const Json search{{"id", 2}, {"method", "tools/call"}, {"params", {{"name", "search"}, {"arguments", {}}}}};
        input += writeJson(hello) + "\n" + writeJson(search) + "\n";
    }
    ASSERT_EQ(runMcp({}, input).status, 0);
    const auto logged = AgentShareAccessLog::entries(*sharedDirectory());
    ASSERT_EQ(logged.size(), std::size(names));
    for (std::size_t index = 0; index < logged.size(); ++index)
        EXPECT_EQ(logged[index].client, names[index].first);

    openSettings(SettingsPage::agent);
    for (auto* area : settings().findChildren<QScrollArea*>())
        area->ensureWidgetVisible(&find(settings(), "清空访问记录"));
    screenshot(settings(), "agent-forged-client");
    // All of a row fits the lines that it has, also in the smallest window, so nothing of the tool or the count is cut
    // off.
    for (const QSize size : {settings().size(), settings().minimumSize()}) {
        settings().resize(size);
        settle();
        for (const auto& [name, shown] : names) {
            const std::string row = shown + " · 检索 · 1 条录音";
            ASSERT_TRUE(shows(settings(), row));
            const auto* label = findNow<Label>(settings(), row);
            ASSERT_TRUE(label) << row;
            const TextBlock block({label->text()}, label->font(), label->contentsRect().width(), 2);
            EXPECT_EQ(block.layout().text(), label->text()) << row << " at " << size.width();
        }
    }
    for (const auto* label : settings().findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QChar(0x202E)) || label->text().contains(QChar(0x200B)) ||
                     label->text().contains(QChar(0xFEFF)) || label->text().contains("伪造\n"))
            << label->text().toStdString();

    launch();
    openSettings(SettingsPage::agent);
    EXPECT_TRUE(shows(settings(), "（空名称） · 检索 · 1 条录音"));
}

// The notice and the snippets name one program: this installation's, or, when it has none that runs, the installed one.
TEST_F(SharingJourney, TheSnippetsNameTheProgramThatThePageNames) {
    launch();
    openSettings(SettingsPage::agent);
    click(settings(), "复制 Codex 配置");
    const std::string copied = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(copied, agentConfiguration(AgentClient::codex, agentProgram().string()));
    if (hasRunnableMcpProgram()) {
        EXPECT_EQ(agentProgram(), mcpProgram());
        EXPECT_TRUE(shows(settings(), mcpProgram().string()));
    } else {
        EXPECT_TRUE(shows(settings(), "当前构建未附带 orvane-mcp，以下配置使用默认安装位置。"));
        EXPECT_EQ(agentProgram().filename(), "orvane-mcp");
        EXPECT_THAT(copied, Not(HasSubstr(mcpProgram().string())));
    }
}

// Sharing turned off and on again on a disk that something else has nearly filled: while it is on, agents are told
// that the store is being updated or that the disk is full, never that sharing is off, and the page says how much to
// free, which the disk can give; once that is freed, agents read all that is shared.
TEST_F(SharingJourney, SharingTurnedOffAndOnOnANearlyFullDiskIsNeverSaidToBeOff) {
    const SmallDisk disk(reader.directory(), "16m");
    launch();
    std::vector<Uuid> ids;
    for (int index = 0; index < 12; ++index) {
        ids.push_back(app.addRecording(fmt::format("周会 {}", index), tone(440, 2)));
        std::vector<TranscriptLine> lines;
        for (int line = 0; line < 200; ++line)
            lines.push_back(
                {fmt::format("第{}句：{}", line, Uuid::random().string()), line * 0.01, line * 0.01 + 0.01});
        publishTranscript(*app->session.library(), ids.back(), lines);
    }
    const AgentShareSettings on{.scope = AgentShareScope::all, .enabled = true};
    allow(app, on);
    ASSERT_EQ(AgentShareSync::readableIn(reader.directory()).size(), ids.size());
    // The store grows by what its log holds once that is emptied into it, which may come a moment after the
    // publication: the room is left after that.
    const Path log(reader.directory() / (std::string(AgentShareFormat::databaseName) + "-wal"));
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::file_size(log) == 0; }));
    // Too little room for the store of sharing off, which stays withheld by the note of the take-back beside it.
    disk.leave(64 << 10);
    allow(app, {.scope = AgentShareScope::all, .enabled = false});
    EXPECT_EQ(refusalOf(callMcpTool("search", Json::object())), "用户已在 Orvane 中关闭 Agent 接入。");
    ASSERT_TRUE(std::filesystem::exists(reader.directory() / AgentShareFormat::withdrawalName));
    disk.fill();
    // Audio is off, whether or not the access log has a page left for the call's line: no room is asked for.
    std::set<std::string> audioTold;
    for (int read = 0; read < 16; ++read) {
        const auto answer = callMcpTool("get_audio_info", {{"recording_id", ids[read % ids.size()].string()}});
        audioTold.insert(field<std::string>(answer["structuredContent"], "message"));
    }
    EXPECT_THAT(audioTold, ElementsAre("请在 Orvane 中开启 Agent 接入和「允许共享音频」。"));
    allow(app, on);
    std::set<std::string> told;
    for (int read = 0; read < 10; ++read) {
        for (const auto& [tool, arguments] :
             {std::pair<std::string, Json>("search", Json::object()),
              std::pair<std::string, Json>("get_recording", {{"id", ids[0].string()}})}) {
            const auto answer = callMcpTool(tool, arguments);
            if (answer.value("isError", false))
                told.insert(answer.contains("structuredContent")
                                ? answer.at("structuredContent").value("message", refusalOf(answer))
                                : refusalOf(answer));
        }
        settle();
    }
    for (const auto& message : told)
        EXPECT_THAT(message, AnyOf(HasSubstr("正在更新共享库"), HasSubstr("磁盘"))) << message;
    EXPECT_THAT(parseJson(runMcp({"status"}).output)["message"].get<std::string>(), Not(HasSubstr("关闭")));
    // The page and the window say how much to free, which the disk can give.
    const auto said = app->agentShare.syncError().value_or("");
    std::smatch amount;
    ASSERT_TRUE(std::regex_search(said, amount, std::regex("请再释放 ([0-9.]+) MB 空间"))) << said;
    EXPECT_LE(std::stod(amount[1]) * (1 << 20),
              double(sharedRoom::mostAvailable(reader.directory()) - AudioStore::keptBytes(reader.directory())));
    const auto warning =
        fmt::format("Agent 暂时无法读取共享内容：共享目录所在的磁盘空间不足，请再释放 {} MB 空间。", amount[1].str());
    showWindow(window());
    EXPECT_TRUE(shows(window(), warning));
    screenshot(window(), "sharing-on-again-on-a-nearly-full-disk-window");
    openSettings(SettingsPage::agent);
    EXPECT_TRUE(shows(settings(), said));
    screenshot(settings(), "sharing-on-again-on-a-nearly-full-disk");

    disk.free();
    ASSERT_TRUE(waitUntil([&] { return !callMcpTool("search", Json::object()).value("isError", false); }));
    EXPECT_EQ(AgentShareSync::readableIn(reader.directory()).size(), ids.size());
    EXPECT_TRUE(hides(window(), warning));
}

// A trash on a disk with room for the note of what it withdrew and not for its update: the warning says that agents no
// longer read the recording and that the update waits for room, as it does, and not that agents may still read it.
TEST_F(SharingJourney, ATrashThatWaitsForRoomSaysThatAgentsNoLongerReadIt) {
    const SmallDisk disk(reader.directory(), "16m");
    launch();
    const auto id = addTranscribed("季度会议");
    addTranscribed("周会");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    ASSERT_EQ(reader.search({}).total, 2);
    disk.leave(16 << 10);

    showWindow(window());
    clickRow("季度会议");
    press("Del");
    click(window(), "移到最近删除");
    const auto warning = "Agent 已无法读取移走的内容；共享库的更新在等待共享目录所在的磁盘腾出空间。";
    EXPECT_TRUE(shows(window(), warning));
    EXPECT_TRUE(hides(window(), "Agent 共享库更新失败，旧内容可能仍可被读取。"));
    ASSERT_TRUE(std::filesystem::exists(reader.directory() / AgentShareFormat::withdrawalName));
    EXPECT_EQ(refusalOf(callMcpTool("get_recording", {{"id", id.string()}})), "找不到该录音，或它已不在授权范围内。");
    EXPECT_EQ(payloadOf(callMcpTool("search", Json::object()))["total"], 1);
    screenshot(window(), "trash-waiting-for-room");

    disk.free();
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.syncError() && !app->agentShare.publicationPending(); }));
    EXPECT_FALSE(agentsRead(id));
}

// A shared directory that cannot be changed at all: the trashed recording stays where agents read it.
TEST_F(SharingJourney, ATrashThatCannotBePublishedWarnsThatAgentsMayStillReadIt) {
    launch();
    addTranscribed("季度会议");
    addTranscribed("周会");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    ASSERT_EQ(reader.search({}).total, 2);
    const FrozenShare frozen(reader.directory());

    showWindow(window());
    clickRow("季度会议");
    press("Del");
    click(window(), "移到最近删除");
    EXPECT_TRUE(shows(window(), "Agent 共享库更新失败，旧内容可能仍可被读取。"));
    screenshot(window(), "publication-failed");
    EXPECT_EQ(payloadOf(callMcpTool("search", Json::object()))["total"], 2);
    EXPECT_THAT(rows(), ElementsAre("周会"));

    // A restore is published later, and says only that the recording comes back 不共享.
    click(window(), "筛选、排序与说话人库");
    choose("最近删除（1）");
    clickRow("季度会议");
    click(window(), "恢复");
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 2 && !app.facts().isMutating; }));
    const std::string restored = "「季度会议」已回到所有录音，原有的 Agent 共享授权不会恢复。";
    EXPECT_EQ(app->notice.text(), restored);
    EXPECT_TRUE(shows(window(), restored));
    screenshot(window(), "restored-unshared");
}

// What cannot be taken out of agents' reach, at a launch as while the program runs, is said so, also by the quit.
TEST_F(SharingJourney, ALaunchThatCannotChangeTheSharedFolderSaysThatAgentsStillReadIt) {
    const auto clock = std::make_shared<ManualClock>();
    app.services.executor = makeMainExecutor(clock);
    launch();
    const auto id = addTranscribed("季度会议");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    std::optional<FrozenShare> frozen(std::in_place, reader.directory());
    app->agentShare.setChoice(id, AgentShareChoice::denied);
    waitForEdits(app);
    app->quitGate.requestQuit();
    EXPECT_TRUE(shows(window(), "已撤回、删除的录音在下次打开 Orvane 之前仍可被 Agent 读取。"));
    screenshot(window(), "quit-while-readable");
    click(window(), "不退出");
    EXPECT_EQ(quitsApproved, 0);

    launch();
    const auto warning = "Agent 共享库更新失败，旧内容可能仍可被读取。";
    EXPECT_TRUE(shows(window(), warning));
    clickRow("季度会议");
    EXPECT_TRUE(shows(window(), "Agent 状态未知"));
    EXPECT_TRUE(hides(window(), "Agent 不可检索"));
    openSettings(SettingsPage::agent);
    EXPECT_TRUE(shows(settings(), "Agent 接入不可用：无法写入共享目录，请检查它的权限。"));
    EXPECT_TRUE(shows(settings(), warning));
    EXPECT_EQ(payloadOf(callMcpTool("search", Json::object()))["total"], 1);

    // Soon after the folder can be changed again, what was withdrawn is gone, also for the next launch.
    ASSERT_TRUE(waitUntil([&] { return clock->nextDeadline() == clock->now() + 2s; }));
    clock->advance(2s);
    // The try 2 s after the launch has failed too, and the next would wait 4 s.
    ASSERT_TRUE(waitUntil([&] { return clock->nextDeadline() == clock->now() + 2s; }));
    frozen.reset();
    clock->advance(2s);
    ASSERT_TRUE(waitUntil([&] { return app->agentShare.available() && !app->agentShare.publicationPending(); }));
    EXPECT_EQ(reader.search({}).total, 0);
    EXPECT_TRUE(hides(settings(), warning));
    settings().close();
    EXPECT_TRUE(shows(window(), "Agent 不可检索"));
    app->quitGate.requestQuit();
    EXPECT_TRUE(waitUntil([&] { return quitsApproved == 1; }));
    launch();
    EXPECT_EQ(runMcp({"status"}).status, 0);
    EXPECT_EQ(reader.search({}).total, 0);
}

// A take-back in a shared folder that cannot be changed at all, where what it withdraws can neither be written down
// beside the store nor the store taken away: the window and the page say at once that agents may still read it,
// while its publication is held back by another writer of the store; once that is in, agents read nothing of it, and
// nothing says otherwise.
TEST_F(SharingJourney, ATakeBackInAnUnchangeableFolderSaysAtOnceThatAgentsMayStillReadIt) {
    const SmallDisk disk(reader.directory(), "16m");
    launch();
    const auto id = addTranscribed("季度会议");
    addTranscribed("周会");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    ASSERT_EQ(reader.search({}).total, 2);
    const Unchangeable frozen(reader.directory());
    std::optional<SQLiteDatabase> writer(std::in_place, reader.directory() / AgentShareFormat::databaseName,
                                         SQLiteDatabase::Access::readWriteExisting);
    writer->execute("BEGIN IMMEDIATE");

    showWindow(window());
    app->agentShare.setChoice(id, AgentShareChoice::denied);
    // Its control is free at the commit; the publication waits.
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.busy(); }));
    const auto warning = "Agent 共享库更新失败，旧内容可能仍可被读取。";
    EXPECT_TRUE(shows(window(), warning));
    EXPECT_TRUE(app->agentShare.updating());
    openSettings(SettingsPage::agent);
    EXPECT_TRUE(shows(settings(), warning));
    screenshot(settings(), "unchangeable-take-back-said");
    EXPECT_EQ(reader.search({}).total, 2);

    writer.reset();
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending(); }));
    EXPECT_EQ(reader.search({}).total, 1);
    EXPECT_TRUE(hides(settings(), warning));
    settings().close();
    EXPECT_TRUE(hides(window(), warning));
    EXPECT_FALSE(app.facts().withdrawnShareReadable);
}

TEST_F(SharingJourney, AReadOnlySharedFolderAtALaunchIsNamedAsOne) {
    launch();
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    waitForEdits(app);
    const ReadOnlyBind readOnly(reader.directory());
    launch();
    ASSERT_FALSE(app->agentShare.available());
    openSettings(SettingsPage::agent);
    EXPECT_TRUE(shows(settings(), "Agent 接入不可用：无法写入共享目录，共享目录所在位置只读。"));
}

// A shared folder that cannot be changed at a launch, whose store holds nothing withdrawn since: nothing to warn of,
// and each recording says whether agents read it there.
TEST_F(SharingJourney, AnUnchangeableFolderThatHoldsNothingWithdrawnRaisesNoWarning) {
    launch();
    addTranscribed("季度会议");
    const auto kept = addTranscribed("周会");
    app->agentShare.setChoice(kept, AgentShareChoice::denied);
    waitForEdits(app);
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    const FrozenShare frozen(reader.directory());
    launch();
    ASSERT_FALSE(app->agentShare.available());
    clickRow("季度会议");
    EXPECT_TRUE(shows(window(), "Agent 可检索"));
    screenshot(window(), "unchangeable-folder-readable");
    clickRow("周会");
    EXPECT_TRUE(shows(window(), "Agent 不可检索"));
    EXPECT_TRUE(hides(window(), "Agent 状态未知"));
    openSettings(SettingsPage::agent);
    EXPECT_TRUE(
        shows(settings(), "Agent 接入不可用：无法写入共享目录，请检查它的权限。Agent 仍可读取上次共享的 1 条录音。"));
    screenshot(settings(), "unchangeable-folder-page");
    settings().close();
    app->quitGate.requestQuit();
    EXPECT_TRUE(waitUntil([&] { return quitsApproved == 1; }));
    EXPECT_EQ(reader.search({}).total, 1);
}

// A full disk takes the store out of agents' reach at once, so a quit leaves them nothing that was withdrawn.
TEST_F(SharingJourney, AFullDiskLeavesAgentsNothingUntilTheStoreCanBeWrittenAgain) {
    const SmallDisk disk(reader.directory());
    const auto clock = std::make_shared<ManualClock>();
    app.services.executor = makeMainExecutor(clock);
    launch();
    addTranscribed("季度会议");
    addTranscribed("周会");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    // The disk fills after that publication, which would otherwise free the room of the store it replaces.
    ASSERT_TRUE(waitUntil([&] {
        return !app->agentShare.publicationPending() && reader.status().state == State::ready &&
               reader.search({}).total == 2;
    }));
    disk.fill();

    showWindow(window());
    clickRow("季度会议");
    press("Del");
    click(window(), "移到最近删除");
    // The commit took the store away, and so freed the room that the publication without the recording may take.
    ASSERT_TRUE(waitUntil([&] { return !app.facts().isMutating; }));
    const auto searched = callMcpTool("search", Json::object());
    if (searched.value("isError", false)) {
        EXPECT_TRUE(shows(window(), "Agent 共享库更新失败，Agent 暂时无法读取共享内容，正在重试。"));
        // Orvane runs, and will put a store in place: agents are not told to reopen it.
        EXPECT_EQ(parseJson(runMcp({"status"}).output)["message"],
                  "共享库暂不可用：Orvane 正在更新共享库，请稍后再试。");
        EXPECT_EQ(refusalOf(searched), "共享库暂不可用：Orvane 正在更新共享库，请稍后再试。");
    } else {
        EXPECT_EQ(payloadOf(searched)["total"], 1);
    }
    app->quitGate.requestQuit();
    EXPECT_TRUE(waitUntil([&] { return quitsApproved == 1; }));

    // The disk is full again at the next launch, which cannot publish: agents read the store of the earlier run if
    // it is there, which holds nothing withdrawn.
    disk.fill();
    launch();
    clickRow("周会");
    const auto left = callMcpTool("search", Json::object());
    if (left.value("isError", false)) {
        EXPECT_THAT(refusalOf(left), HasSubstr("正在更新共享库"));
        EXPECT_TRUE(shows(window(), "Agent 不可检索"));
    } else {
        EXPECT_EQ(payloadOf(left)["total"], 1);
        EXPECT_TRUE(shows(window(), "Agent 可检索"));
    }
    disk.free();
    ASSERT_TRUE(waitUntil([&] { return clock->nextDeadline() == clock->now() + 2s; }));
    clock->advance(2s);
    ASSERT_TRUE(waitUntil([&] { return app->agentShare.available() && !app->agentShare.publicationPending(); }));
    EXPECT_EQ(payloadOf(callMcpTool("search", Json::object()))["total"], 1);
    EXPECT_TRUE(shows(window(), "Agent 可检索"));
}

// On a full disk, a publication that has nothing new to bring and fails leaves what agents read as it is, current: no
// failure is said.
TEST_F(SharingJourney, AFullDiskSaysNoFailureOfAPublicationThatHadNothingToBring) {
    const SmallDisk disk(reader.directory());
    launch();
    addTranscribed("季度会议");
    addTranscribed("周会");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending() && reader.search({}).total == 2; }));
    disk.fill();

    // The trash takes the store away, which frees the room of the publication that brings it back.
    showWindow(window());
    clickRow("季度会议");
    press("Del");
    click(window(), "移到最近删除");
    ASSERT_TRUE(waitUntil([&] {
        return !app.facts().isMutating && (!app->agentShare.publicationPending() || app->agentShare.syncError());
    }));
    ASSERT_EQ(reader.search({}).total, 1);
    EXPECT_EQ(app->agentShare.syncError(), std::nullopt);
    EXPECT_FALSE(app->agentShare.publicationPending());
    openSettings(SettingsPage::agent);
    EXPECT_TRUE(hides(settings(), "共享库更新或清理失败，请检查共享目录。已保存的录音不受影响。"));
    screenshot(settings(), "full-disk-current");
}

// What this process logs while it lives: its standard error, copied into a file.
class LogCopy {
public:
    LogCopy() {
        std::fflush(stderr);
        dup2(FileDescriptor::open(path_, O_WRONLY | O_CREAT | O_TRUNC).get(), STDERR_FILENO);
    }
    ~LogCopy() {
        std::fflush(stderr);
        dup2(saved_.get(), STDERR_FILENO);
    }

    std::size_t count(std::string_view line) const {
        std::fflush(stderr);
        return text::split(readFile(path_), line).size() - 1;
    }

private:
    const TemporaryFolder folder_;
    const Path path_ = folder_.path() / "log";
    const FileDescriptor saved_{dup(STDERR_FILENO)};
};

// With nothing shared, the library's changes on a full disk bring agents nothing: once a publication has failed, none
// is tried again for them, while one that would bring something is; freeing room publishes what was owed.
TEST_F(SharingJourney, OnAFullDiskNoPublicationIsTriedAgainThatWouldBringNothing) {
    const SmallDisk disk(reader.directory(), "16m");
    const auto clock = std::make_shared<ManualClock>();
    app.services.executor = makeMainExecutor(clock);
    launch();
    const auto id = addTranscribed("季度会议");
    allow(app, {.scope = AgentShareScope::selected, .enabled = true});
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending(); }));
    disk.fill();

    const LogCopy log;
    const auto failures = [&] { return log.count("Publication failed"); };
    const auto rename = [&](int times) {
        for (int edit = 0; edit < times; ++edit) {
            app->session.library()->rename(id, fmt::format("季度会议 {}", edit));
            // Once the change has been seen and its publication waits for the quiet period.
            settle();
            clock->advance(2s);
            settle();
        }
    };
    // Publications, and looks at the room, until `done`; each comes after all that was begun before it.
    const auto publishedOnceFreed = [&](const std::function<bool()>& done) {
        disk.free();
        return waitUntil([&] {
            if (const auto next = clock->nextDeadline())
                clock->advance(*next - clock->now());
            return done() && !app->agentShare.syncError() && !app->agentShare.publicationPending();
        });
    };

    rename(1);
    ASSERT_TRUE(waitUntil([&] { return failures() == 1; }));
    EXPECT_TRUE(app->agentShare.syncError().has_value());
    rename(5);
    // An edit publishes at once, after what the renames began, and fails as well.
    app->agentShare.setKind(id, RecordingKind::meeting);
    waitForEdits(app);
    EXPECT_EQ(failures(), 2);
    ASSERT_TRUE(publishedOnceFreed([] { return true; }));
    EXPECT_EQ(failures(), 2);

    // A grant brings agents something, and so does its retry.
    disk.fill();
    app->agentShare.setChoice(id, AgentShareChoice::granted);
    waitForEdits(app);
    EXPECT_EQ(failures(), 3);
    rename(1);
    EXPECT_TRUE(waitUntil([&] { return failures() == 4; }));
    ASSERT_TRUE(publishedOnceFreed([&] { return reader.search({}).total == 1; }));
    EXPECT_EQ(reader.recording(id.string()).title, "季度会议 0");
}

// Names turned off beside shared audio that fills most of the disk: the update writes the speakers of the segments
// alone, in the room that the disk keeps beside the store, and agents read the speakers' numbers from the switch on.
TEST_F(SharingJourney, NamesTurnedOffBesideAudioThatFillsTheDiskArePublished) {
    const SmallDisk disk(reader.directory(), "32m");
    launch();
    std::vector<Uuid> ids;
    const ProviderSpeakerNamesStore names(*app->session.library());
    for (int index = 0; index < 3; ++index) {
        const auto id = app.addRecording(fmt::format("周会 {}", index), tone(440, 40));
        std::vector<TranscriptLine> transcript;
        for (int line = 0; line < 4000; ++line)
            transcript.push_back({fmt::format("第{}句：预算评审改到下周再谈，{}", line, Uuid::random().string()),
                                  line * 0.01, line * 0.01 + 0.01, line % 2 == 0 ? "A" : "B"});
        publishTranscript(*app->session.library(), id, transcript);
        const auto seen = *names.snapshot(id);
        names.save({.scope = seen.publication.scope(),
                    .key = seen.targets.at(0).id,
                    .catalogRevision = seen.catalog.revision,
                    .name = "张三"});
        ids.push_back(id);
    }
    AgentShareSettings settings{.scope = AgentShareScope::all, .enabled = true, .shareNames = true, .shareAudio = true};
    allow(app, settings);
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending() && reader.audioIndex().size() == 3; }));
    const auto speakers = [&] {
        std::set<std::string> read;
        for (const auto& id : ids) {
            const auto served = payloadOf(callMcpTool("get_transcript", {{"id", id.string()}}));
            for (const auto& segment : served.value("segments", Json::array()))
                read.insert(segment.value("speaker", "(none)"));
        }
        return read;
    };
    ASSERT_EQ(speakers(), (std::set<std::string>{"张三", "说话人 2"}));

    disk.leave(3 << 20);
    settings.shareNames = false;
    allow(app, settings);
    const std::set<std::string> numbered{"说话人 1", "说话人 2"};
    EXPECT_EQ(speakers(), numbered);
    ASSERT_TRUE(waitUntil([&] {
        return !app->agentShare.publicationPending() &&
               !std::filesystem::exists(reader.directory() / AgentShareFormat::withdrawalName);
    }));
    EXPECT_EQ(app->agentShare.syncError(), std::nullopt);
    EXPECT_EQ(speakers(), numbered);
    EXPECT_EQ(reader.audioIndex().size(), 3);
}

// The shared folder on a network mount whose server may not answer, which the program lets go of before it goes.
class SharingJourneyOnAFailingMount : public SharingJourney {
protected:
    ~SharingJourneyOnAFailingMount() override {
        application.reset();
        app.quit();
    }

    const FailingDisk disk{reader.directory()};
};

// The server of the mount, for a while, does not answer reads of the store beyond its schema: the update of a rename
// cannot tell whether the store is one to bring up to date in place, and fails, leaving it to agents as it was. It is
// tried again for that, with no other change, and once the store can be read it brings the rename, in place.
TEST_F(SharingJourneyOnAFailingMount, AStoreThatCannotBeReadForAWhileIsLeftInPlaceAndTheUpdateTriedAgain) {
    const auto clock = std::make_shared<ManualClock>();
    app.services.executor = makeMainExecutor(clock);
    launch();
    // Enough of them that the recordings, and their ids, take pages of their own.
    std::vector<Uuid> ids;
    for (int index = 0; index < 120; ++index)
        ids.push_back(app.addRecording(fmt::format("周会 {}", index)));
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    const auto store = reader.directory() / AgentShareFormat::databaseName;
    ASSERT_TRUE(waitUntil([&] {
        return !app->agentShare.publicationPending() && AgentShareSync::readableIn(reader.directory()).size() == 120 &&
               std::filesystem::file_size(store.string() + "-wal") == 0;
    }));
    const auto inode = [&] {
        struct stat status{};
        return stat(store.c_str(), &status) == 0 ? status.st_ino : 0;
    };
    const auto placed = inode();
    const auto renamed = [&] { return reader.recording(text::lowercased(ids[0].string())).title == "季度会议"; };
    const auto passTime = [&] {
        if (const auto next = clock->nextDeadline())
            clock->advance(*next - clock->now());
        settle();
    };
    const auto schemaEnds = SQLiteDatabase(store, SQLiteDatabase::Access::readOnly)
                                .value<std::int64_t>("SELECT max(rootpage) FROM sqlite_master")
                                .value() *
                            4096;

    const LogCopy log;
    disk.failReadsOf(store, schemaEnds, ETIMEDOUT);
    app->session.library()->rename(ids[0], "季度会议");
    ASSERT_TRUE(waitUntil([&] {
        passTime();
        return log.count("could not be read, so it is left in place") == 1 && app->agentShare.syncError();
    }));
    disk.letReadsGo();
    EXPECT_EQ(inode(), placed);
    EXPECT_FALSE(renamed());
    EXPECT_EQ(AgentShareSync::readableIn(reader.directory()).size(), 120);

    ASSERT_TRUE(waitUntil([&] {
        passTime();
        return renamed();
    }));
    EXPECT_EQ(log.count("could not read the share store in place is tried again"), 1);
    EXPECT_EQ(inode(), placed);
    EXPECT_TRUE(waitUntil([&] { return !app->agentShare.syncError(); }));
}

// A take-back that could not be written, on a folder that could not be changed, waits for its retry; the folder can be
// changed again but its disk has no room left for an update, and a second take-back writes beside the store what both
// withdrew. From then on the store in place keeps agents from all of it: the update that fails for room leaves it for
// agents, with the audio of what stays shared, and the one that comes once there is room brings it up to date in place.
TEST_F(SharingJourney, WhileTheWithdrawnFileHoldsAFailedUpdateLeavesTheStoreInPlace) {
    const SmallDisk disk(reader.directory(), "24m");
    const auto clock = std::make_shared<ManualClock>();
    app.services.executor = makeMainExecutor(clock);
    launch();
    const auto kept = addTranscribed("周会");
    const auto first = addTranscribed("周报");
    const auto second = addTranscribed("季度会议");
    std::vector<TranscriptLine> transcript;
    for (int line = 0; line < 2000; ++line)
        transcript.push_back({fmt::format("第{}句：预算评审改到下周再谈，{}", line, Uuid::random().string()),
                              line * 1.0, line + 1.0, "A"});
    publishTranscript(*app->session.library(), second, transcript);
    allow(app, {.scope = AgentShareScope::all, .enabled = true, .shareAudio = true});
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending() && reader.audioIndex().size() == 3; }));
    const auto store = reader.directory() / AgentShareFormat::databaseName;
    const auto inode = [&] {
        struct stat status{};
        return stat(store.c_str(), &status) == 0 ? status.st_ino : 0;
    };
    const auto live = inode();

    std::optional<FrozenShare> frozen(std::in_place, reader.directory());
    app->agentShare.setChoice(first, AgentShareChoice::denied);
    waitForEdits(app);
    ASSERT_EQ(app->notice.text(), "Agent 共享库更新失败，旧内容可能仍可被读取。");
    frozen.reset();
    disk.leave(200 << 10);
    const LogCopy log;
    app->agentShare.setChoice(second, AgentShareChoice::denied);
    waitForEdits(app);
    ASSERT_TRUE(waitUntil([&] { return log.count("Publication failed: no room") == 1; }));
    const auto readsWhatStays = [&] {
        return inode() == live && AgentShareSync::readableIn(reader.directory()) == std::set{kept} &&
               !callMcpTool("get_audio_info", {{"recording_id", kept.string()}}).value("isError", false);
    };
    EXPECT_TRUE(readsWhatStays());
    // The retry that the first take-back waited for, and those that follow.
    for (int look = 0; look < 6; ++look) {
        if (const auto next = clock->nextDeadline())
            clock->advance(*next - clock->now());
        settle();
    }
    EXPECT_TRUE(readsWhatStays());
    // Nothing withdrawn is readable, and the page says what room to free.
    EXPECT_EQ(app->notice.text(), std::nullopt);
    EXPECT_EQ(app->agentShare.message(), std::nullopt);
    EXPECT_THAT(app->agentShare.syncError(), Optional(HasSubstr("请再释放")));

    disk.free();
    ASSERT_TRUE(waitUntil([&] {
        if (const auto next = clock->nextDeadline())
            clock->advance(*next - clock->now());
        return !std::filesystem::exists(reader.directory() / AgentShareFormat::withdrawalName) &&
               !app->agentShare.publicationPending();
    }));
    EXPECT_EQ(inode(), live);
    EXPECT_EQ(reader.audioIndex().size(), 1);
    EXPECT_EQ(AgentShareSync::readableIn(reader.directory()), std::set{kept});
}

// Titles that keep changing under each publication: a grant is published all the same, each publication being
// committed as it was read and the renames since brought by the next, and nothing is said of rights catching up.
TEST_F(SharingJourney, ARightIsPublishedWhileTheLibraryKeepsChangingUnderEachPublication) {
    const auto clock = std::make_shared<ManualClock>();
    app.services.executor = makeMainExecutor(clock);
    launch();
    const auto renamed = addTranscribed("季度会议");
    const auto granted = addTranscribed("周会");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    app->agentShare.setChoice(granted, AgentShareChoice::denied);
    waitForEdits(app);
    ASSERT_THAT(AgentShareSync::readableIn(reader.directory()), ElementsAre(renamed));

    std::atomic<bool> renaming = true;
    std::atomic<int> renames = 0;
    std::jthread renamer([&, library = app->session.library()] {
        for (; renaming; ++renames)
            library->rename(renamed, fmt::format("季度会议 {}", renames.load()));
    });
    openSettings(SettingsPage::agent);
    const auto catchingUp = "授权更新尚未完成，Agent 可能仍可读取旧内容。正在重试。";
    app->agentShare.setChoice(granted, AgentShareChoice::granted);
    waitForEdits(app);
    // While the renames go on, each of which changes what a publication under way was reading.
    EXPECT_TRUE(waitUntil([&] { return AgentShareSync::readableIn(reader.directory()).contains(granted); }));
    EXPECT_EQ(app->agentShare.syncError(), std::nullopt);
    EXPECT_TRUE(hides(settings(), catchingUp));
    screenshot(settings(), "right-published-under-renames");

    renaming = false;
    renamer.join();
    ASSERT_TRUE(waitUntil([&] {
        if (const auto next = clock->nextDeadline())
            clock->advance(*next - clock->now());
        return !app->agentShare.publicationPending() &&
               reader.recording(renamed.string()).title == fmt::format("季度会议 {}", renames.load() - 1);
    }));
    EXPECT_THAT(AgentShareSync::readableIn(reader.directory()), UnorderedElementsAre(renamed, granted));
    EXPECT_TRUE(hides(settings(), catchingUp));
}

// Without a publisher, as on a disk that is full at the launch, a withdrawn audio copy still goes at once.
TEST_F(SharingJourney, AFullDiskAtTheLaunchKeepsNoWithdrawnAudio) {
    const SmallDisk disk(reader.directory());
    launch();
    const auto excluded = addTranscribed("季度会议");
    const auto erased = addTranscribed("周会");
    allow(app, {.scope = AgentShareScope::all, .enabled = true, .shareAudio = true});
    ASSERT_TRUE(waitUntil([&] {
        return !app->agentShare.publicationPending() && !copiesOf(excluded).empty() && !copiesOf(erased).empty();
    }));
    // Once the run has ended, whose emptying of the store's log may give room back.
    application.reset();
    app.quit();
    disk.fill();
    launch();
    ASSERT_FALSE(app->agentShare.available());
    openSettings(SettingsPage::agent);
    EXPECT_TRUE(shows(settings(), "Agent 接入不可用：共享目录所在的磁盘已满，请释放空间。"));
    settings().close();

    app->agentShare.setChoice(excluded, AgentShareChoice::denied);
    waitForEdits(app);
    EXPECT_THAT(copiesOf(excluded), IsEmpty());
    erase(erased);
    ASSERT_TRUE(waitUntil([&] { return !app.facts().isMutating; }));
    EXPECT_THAT(rows(), ElementsAre("季度会议"));
    EXPECT_THAT(copiesOf(erased), IsEmpty());
    EXPECT_FALSE(agentsRead(excluded) || agentsRead(erased));
}

// Without a publisher and without audio, the commit of a take-back takes away the earlier run's store that still holds
// what it withdrew: nothing waits for a retry, and a quit leaves agents nothing of it.
TEST_F(SharingJourney, AFullDiskAtTheLaunchLeavesAgentsNothingThatATakeBackWithdrew) {
    const SmallDisk disk(reader.directory());
    const auto clock = std::make_shared<ManualClock>();
    app.services.executor = makeMainExecutor(clock);
    launch();
    const auto trashed = addTranscribed("季度会议");
    const auto erased = addTranscribed("周会");
    addTranscribed("复盘");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    for (const auto [action, id] :
         {std::pair(RecordingActions::Action::trash, trashed), std::pair(RecordingActions::Action::erase, erased)}) {
        SCOPED_TRACE(testing::PrintToString(int(action)));
        disk.free();
        launch();
        ASSERT_TRUE(waitUntil([&] { return app->agentShare.available() && !app->agentShare.publicationPending(); }));
        // Once the run has ended, whose emptying of the store's log may give room back.
        application.reset();
        app.quit();
        disk.fill();
        launch();
        ASSERT_FALSE(app->agentShare.available());
        ASSERT_TRUE(agentsRead(id));

        app->recordingActions.requestRecordingAction(action, id);
        app->recordingActions.answerPrompt(true);
        ASSERT_TRUE(waitUntil([&] { return !app.facts().isMutating; }));
        EXPECT_FALSE(agentsRead(id));
        EXPECT_EQ(app->agentShare.readableLeftBehind(), 0);
        // Orvane runs, and will put a store in place once there is room: agents are not told to reopen it.
        EXPECT_EQ(refusalOf(callMcpTool("search", Json::object())),
                  "共享库暂不可用：Orvane 正在更新共享库，请稍后再试。");
        const int quits = quitsApproved;
        app->quitGate.requestQuit();
        ASSERT_TRUE(waitUntil([&] { return quitsApproved > quits; }));
        EXPECT_FALSE(agentsRead(id));
    }
}

// A shared folder with room for the text and only some of the audio: agents read all the text and the audio that
// fitted, and are told that the rest has no room, the disk keeps room for the next publication, and the page says what
// is missing and what frees it. Once there is room, the rest is copied without any other change.
TEST_F(SharingJourney, AFolderWithoutRoomForTheAudioSharesTheTextAndWhatAudioFits) {
    // Large enough for all of it, once what else fills it is removed.
    const SmallDisk disk(reader.directory(), "8m");
    launch();
    std::vector<Uuid> ids;
    for (int index = 0; index < 36; ++index)
        ids.push_back(addTranscribed(fmt::format("周会 {}", index), 0.5));
    disk.leave(2560 << 10);
    allow(app, {.scope = AgentShareScope::all, .enabled = true, .shareAudio = true});
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending(); }));

    EXPECT_EQ(app->agentShare.syncError(), std::nullopt);
    EXPECT_EQ(AgentShareSync::readableIn(reader.directory()).size(), 36);
    const auto audio = reader.audioIndex();
    const auto withAudio = std::ssize(audio);
    ASSERT_GT(withAudio, 0);
    EXPECT_LT(withAudio, 36);
    const auto without = std::ranges::find_if(ids, [&](const Uuid& id) { return !audio.contains(id); });
    EXPECT_FALSE(
        callMcpTool("get_audio_info", {{"recording_id", audio.begin()->first.string()}}).value("isError", false));
    const auto refused = callMcpTool("get_audio_info", {{"recording_id", without->string()}});
    EXPECT_EQ(refusalOf(refused), "audio_unavailable");
    EXPECT_EQ(refused["structuredContent"].value("message", ""), audioWithoutRoomMessage());
    EXPECT_GE(availableSpace(FileDescriptor::open(disk.folder(), O_RDONLY | O_DIRECTORY)),
              sharedRoom::keptFree(reader.directory()));
    // The next publication has room.
    app->session.library()->rename(ids.front(), "年度会议");
    ASSERT_TRUE(waitUntil([&] {
        return writeJson(payloadOf(callMcpTool("get_recording", {{"id", ids.front().string()}}))).contains("年度会议");
    }));
    EXPECT_EQ(app->agentShare.syncError(), std::nullopt);
    // How much to free, and why some room stays free beside the store.
    const auto said = app->agentShare.audioWithoutRoom().value_or("");
    const std::regex told(
        fmt::format("共享目录所在的磁盘空间不足，{} 条录音的音频未共享，标题和转写已共享。"
                    "请再释放 ([0-9.]+) MB 空间，或关闭「允许共享音频」。磁盘上要始终留出 ([0-9.]+) MB："
                    "共享库每次更新时先把改动写在它旁边（共享库大小的八分之一，另加 1 MB），访问记录另要 1 MB。",
                    36 - withAudio));
    std::smatch amounts;
    ASSERT_TRUE(std::regex_match(said, amounts, told)) << said;
    EXPECT_NEAR(std::stod(amounts[2]) * (1 << 20), double(sharedRoom::keptFree(reader.directory())), 0.1 * (1 << 20));
    openSettings(SettingsPage::agent);
    EXPECT_TRUE(shows(settings(), said));
    for (auto* area : settings().findChildren<QScrollArea*>())
        area->ensureWidgetVisible(&find(settings(), said));
    screenshot(settings(), "agent-audio-without-room");

    // As much room as was said made on the disk, and nothing else.
    disk.grow(std::int64_t(std::ceil(std::stod(amounts[1]) * (1 << 20))));
    EXPECT_TRUE(hides(settings(), said));
    ASSERT_TRUE(waitUntil([&] { return reader.audioIndex().size() == 36; }));
    EXPECT_FALSE(callMcpTool("get_audio_info", {{"recording_id", without->string()}}).value("isError", false));

    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    EXPECT_EQ(AgentShareSync::readableIn(reader.directory()).size(), 36);
}

// A shared disk too small for all the audio, even with everything but the store and the copies made removed: the
// page says so and how much the disk could give, rather than ask for room that it cannot give.
TEST_F(SharingJourney, AudioThatTheDiskCouldNeverHoldIsSaidToBe) {
    const SmallDisk disk(reader.directory(), "8m");
    launch();
    for (const auto* title : {"周会", "季度会议", "复盘"})
        addTranscribed(title, 40);
    allow(app, {.scope = AgentShareScope::all, .enabled = true, .shareAudio = true});
    const std::regex told(
        "共享目录所在的磁盘空间不足，[0-9] 条录音的音频未共享，标题和转写已共享。该磁盘即使只留下共享库和"
        "已共享的音频，也只能腾出 ([0-9.]+) MB，放不下全部音频所需的 ([0-9.]+) MB；可关闭「允许共享"
        "音频」。磁盘上要始终留出 [0-9.]+ MB：.*");
    std::smatch amounts;
    std::string said;
    ASSERT_TRUE(waitUntil([&] {
        said = app->agentShare.audioWithoutRoom().value_or("");
        return !app->agentShare.publicationPending() && std::regex_match(said, amounts, told);
    })) << said;
    EXPECT_LT(std::stod(amounts[1]), std::stod(amounts[2]));
    EXPECT_LT(std::stod(amounts[1]), 8);
    openSettings(SettingsPage::agent);
    EXPECT_TRUE(shows(settings(), said));
    for (auto* area : settings().findChildren<QScrollArea*>())
        area->ensureWidgetVisible(&find(settings(), said));
    screenshot(settings(), "audio-beyond-the-disk");
}

// A disk that something else fills after the audio was shared: agents are told why their audio reads are refused, and
// so is the user, until there is room again.
TEST_F(SharingJourney, AFullSharedDiskRefusesAudioReadsAndSaysSo) {
    const SmallDisk disk(reader.directory(), "8m");
    launch();
    const auto id = addTranscribed("季度会议");
    allow(app, {.scope = AgentShareScope::all, .enabled = true, .shareAudio = true});
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending() && !copiesOf(id).empty(); }));
    const Json info{{"recording_id", id.string()}};
    ASSERT_FALSE(callMcpTool("get_audio_info", info).value("isError", false));
    const std::regex refusal(
        "共享目录所在的磁盘空间不足，Agent 截取音频片段会被拒绝；磁盘写满后，Agent 的任何音频读取都会"
        "被拒绝。请再释放 ([0-9.]+) MB 空间。磁盘上要始终留出 [0-9.]+ MB：共享库每次更新时先把改动"
        "写在它旁边（共享库大小的八分之一，另加 1 MB），访问记录另要 1 MB。");
    const auto refused = [&] { return std::regex_match(app->agentShare.audioRefused().value_or(""), refusal); };
    // The page follows the disk while it is open.
    openSettings(SettingsPage::agent);
    EXPECT_FALSE(refused());

    disk.fill();
    ASSERT_TRUE(waitUntil(refused));
    // The figure follows the disk, on which the store's log may still give back or take a little room: what the page
    // says and what agents are told are each read against what the program says at that moment.
    const auto showsWhatIsRefused = [&] {
        return visibleText(settings()).contains(app->agentShare.audioRefused().value_or("\n"));
    };
    EXPECT_TRUE(waitUntil(showsWhatIsRefused)) << visibleText(settings());
    // The log's last page may still take a few lines.
    auto answer = callMcpTool("get_audio_info", info);
    for (int call = 0; call < 64 && !answer.value("isError", false); ++call)
        answer = callMcpTool("get_audio_info", info);
    EXPECT_EQ(refusalOf(answer), "audit_unavailable");
    // Agents are told as much as the user.
    std::string said;
    std::smatch amount;
    const auto toldAlike = [&] {
        said = app->agentShare.audioRefused().value_or("");
        answer = callMcpTool("get_audio_info", info);
        return std::regex_search(said, amount, refusal) && said == app->agentShare.audioRefused() &&
               answer["structuredContent"].value("message", "") ==
                   fmt::format(
                       "共享目录所在的磁盘空间不足，无法记录或提供音频。请让用户再释放该磁盘的 {} MB 空间后再试。",
                       amount[1].str());
    };
    ASSERT_TRUE(waitUntil(toldAlike)) << said << "\n" << answer.dump();
    EXPECT_TRUE(waitUntil(showsWhatIsRefused)) << visibleText(settings());
    for (auto* area : settings().findChildren<QScrollArea*>())
        area->ensureWidgetVisible(&find(settings(), said));
    screenshot(settings(), "audio-refused-without-room");
    EXPECT_THAT(emptyRows(settings()), IsEmpty());

    // As much room as was said, and nothing else.
    disk.grow(std::int64_t(std::ceil(std::stod(amount[1]) * (1 << 20))));
    EXPECT_TRUE(hides(settings(), said));
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.audioRefused(); }));
    EXPECT_FALSE(callMcpTool("get_audio_info", info).value("isError", false));
}

// At a first publication there is no store to measure: one that does not fit says that the disk is full, and is
// published once the disk has room.
TEST_F(SharingJourney, AFirstPublicationWithoutRoomSaysTheDiskIsFullUntilItFits) {
    const SmallDisk disk(reader.directory(), "64k");
    const auto clock = std::make_shared<ManualClock>();
    app.services.executor = makeMainExecutor(clock);
    launch();
    const auto id = addTranscribed("季度会议");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    const auto said = "共享库更新失败：共享目录所在的磁盘已满，请释放空间。已保存的录音不受影响。";
    EXPECT_EQ(app->agentShare.syncError(), said);
    openSettings(SettingsPage::agent);
    EXPECT_TRUE(shows(settings(), said));
    screenshot(settings(), "first-publication-without-room");

    // The next change of the library publishes again.
    disk.resize("8m");
    app->session.library()->rename(id, "年度会议");
    ASSERT_TRUE(waitUntil([&] {
        if (const auto next = clock->nextDeadline())
            clock->advance(*next - clock->now());
        return !app->agentShare.publicationPending() && !app->agentShare.syncError();
    }));
    EXPECT_TRUE(hides(settings(), said));
    EXPECT_EQ(reader.search({}).hits.at(0).title, "年度会议");
}

// A take-back on a disk with room for its note and not for its update: while the publication waits for room,
// each recording says whether agents read it and its own setting, and the page says why the store is behind.
TEST_F(SharingJourney, WhileAPublicationWaitsForRoomEachRecordingSaysItsSetting) {
    const SmallDisk disk(reader.directory(), "16m");
    launch();
    addTranscribed("周会");
    const auto unshared = addTranscribed("季度会议");
    const auto granted = addTranscribed("复盘");
    app->agentShare.setChoice(granted, AgentShareChoice::denied);
    waitForEdits(app);
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    disk.leave(16 << 10);
    app->agentShare.setChoice(unshared, AgentShareChoice::denied);
    waitForEdits(app);
    app->agentShare.setChoice(granted, AgentShareChoice::granted);
    waitForEdits(app);
    // How much to free, and why some room stays free beside the store.
    const std::regex told("共享库更新失败：共享目录所在的磁盘空间不足，请再释放 ([0-9.]+) MB 空间。磁盘上要始终留出 "
                          "([0-9.]+) MB：共享库每次更新时先把改动写在它旁边（共享库大小的八分之一，另加 1 MB），访问"
                          "记录另要 1 MB。已保存的录音不受影响。");
    const auto said = app->agentShare.syncError().value_or("");
    std::smatch amounts;
    ASSERT_TRUE(std::regex_match(said, amounts, told)) << said;
    EXPECT_NEAR(std::stod(amounts[2]) * (1 << 20), double(sharedRoom::keptFree(reader.directory())), 0.1 * (1 << 20));
    ASSERT_FALSE(agentsRead(unshared));

    showWindow(window());
    const auto says = [&](const std::string& summary) {
        return waitUntil([&] { return findNow(window(), summary) != nullptr; });
    };
    for (const auto& [title, summary] : {std::pair("周会", "会议 · Agent 可检索 · 全局共享"),
                                         std::pair("季度会议", "会议 · Agent 不可检索 · 单独排除"),
                                         std::pair("复盘", "会议 · Agent 不可检索 · 单独共享")}) {
        clickRow(title);
        EXPECT_TRUE(says(summary)) << title;
        EXPECT_FALSE(visibleText(window()).contains("Agent 状态未知")) << title;
    }
    screenshot(window(), "waiting-for-room");
    openSettings(SettingsPage::agent);
    EXPECT_TRUE(shows(settings(), said));
    screenshot(settings(), "publication-waiting-for-room");

    // As much room as was said, and no other change: the publication follows.
    disk.grow(std::int64_t(std::ceil(std::stod(amounts[1]) * (1 << 20))));
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.syncError() && agentsRead(granted); }));
    EXPECT_TRUE(says("会议 · Agent 可检索 · 单独共享"));
}

// An update that the shared disk could not hold even with everything but the store removed says so, rather than ask
// for room that the disk cannot give, and says nothing else while it waits: it is not tried again for as long as the
// disk stays so, and is published once the disk is large enough.
TEST_F(SharingJourney, AnUpdateThatTheDiskCouldNeverHoldSaysSo) {
    const SmallDisk disk(reader.directory(), "4m");
    const auto clock = std::make_shared<ManualClock>();
    app.services.executor = makeMainExecutor(clock);
    const LogCopy log;
    launch();
    std::set<std::string> shown;
    const QObject watch;
    app->agentShare.onChange(&watch, [&] {
        if (const auto& error = app->agentShare.syncError())
            shown.insert(*error);
    });
    // Each timer that is due, until `done`.
    const auto runUntil = [&](const std::function<bool()>& done) {
        return waitUntil([&] {
            if (const auto next = clock->nextDeadline())
                clock->advance(*next - clock->now());
            return done();
        });
    };
    addTranscribed("周会");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    const auto id = app.addRecording("长会", tone(440, 60));
    std::vector<TranscriptLine> lines;
    for (int line = 0; line < 9000; ++line)
        lines.push_back({fmt::format("第{}句：{}{}{}", line, Uuid::random().string(), Uuid::random().string(),
                                     Uuid::random().string()),
                         60.0 * line / 9000, 60.0 * (line + 1) / 9000, "A"});
    publishTranscript(*app->session.library(), id, lines);
    const std::regex told("共享库更新失败：这次更新需要共享目录所在的磁盘有 ([0-9.]+) MB 可用空间，而该磁盘即使只留下"
                          "共享库，也只能腾出 ([0-9.]+) MB。已保存的录音不受影响。");
    std::smatch amounts;
    std::string said;
    ASSERT_TRUE(runUntil([&] {
        said = app->agentShare.syncError().value_or("");
        return std::regex_match(said, amounts, told);
    })) << said;
    EXPECT_GT(std::stod(amounts[1]), std::stod(amounts[2]));
    EXPECT_LT(std::stod(amounts[2]), 4);
    settle();
    EXPECT_THAT(shown, ElementsAre(said));
    const auto failures = log.count("Publication failed");
    // The room is looked at again and again, and finds no more than the update did not fit with.
    for (int probe = 0; probe < 8; ++probe) {
        ASSERT_TRUE(waitUntil([&] { return clock->nextDeadline().has_value(); }));
        clock->advance(*clock->nextDeadline() - clock->now());
        settle();
    }
    ASSERT_TRUE(waitUntil([&] { return clock->nextDeadline().has_value(); }));
    EXPECT_EQ(log.count("Publication failed"), failures);
    EXPECT_EQ(log.count("The disk has the"), 0);
    EXPECT_EQ(app->agentShare.syncError(), said);
    EXPECT_THAT(shown, ElementsAre(said));
    openSettings(SettingsPage::agent);
    EXPECT_TRUE(shows(settings(), said));
    screenshot(settings(), "update-beyond-the-disk");

    disk.resize(fmt::format("{}k", int(std::ceil(std::stod(amounts[1]) * 1024)) + 8192));
    EXPECT_TRUE(runUntil([&] { return !app->agentShare.syncError() && agentsRead(id); }));
}

// An update that the disk could hold only without the audio copies, which no freeing of other files removes, says
// so and offers turning audio sharing off, which then lets it in.
TEST_F(SharingJourney, AnUpdateThatTheDiskCouldHoldOnlyWithoutTheAudioOffersTurningItOff) {
    const SmallDisk disk(reader.directory(), "24m");
    launch();
    for (int index = 0; index < 3; ++index)
        app.addRecording(fmt::format("周会 {}", index), tone(440, 40));
    allow(app, {.scope = AgentShareScope::all, .enabled = true, .shareAudio = true});
    ASSERT_TRUE(waitUntil([&] { return reader.audioIndex().size() == 3; }));
    const auto audioBytes = AudioStore::keptBytes(reader.directory());
    const auto id = app.addRecording("长会", tone(440, 1));
    // More of an update than the disk has room for beside the audio, and less than it has without it.
    std::vector<TranscriptLine> lines;
    for (int line = 0; line < 6000; ++line)
        lines.push_back({fmt::format("第{}句：{}{}{}", line, Uuid::random().string(), Uuid::random().string(),
                                     Uuid::random().string()),
                         1.0 * line / 6000, 1.0 * (line + 1) / 6000, "A"});
    publishTranscript(*app->session.library(), id, lines);
    const std::regex told("共享库更新失败：这次更新需要共享目录所在的磁盘有 ([0-9.]+) MB 可用空间，而该磁盘即使只留下"
                          "共享库和已共享的音频，也只能腾出 ([0-9.]+) MB；关闭「允许共享音频」后可腾出 ([0-9.]+) "
                          "MB。已保存的录音不受影响。");
    std::smatch amounts;
    std::string said;
    ASSERT_TRUE(waitUntil([&] {
        said = app->agentShare.syncError().value_or("");
        return std::regex_match(said, amounts, told);
    })) << said
        << " with " << audioBytes << " bytes of audio";
    EXPECT_GT(std::stod(amounts[1]), std::stod(amounts[2]));
    EXPECT_LE(std::stod(amounts[1]), std::stod(amounts[3]));
    EXPECT_NEAR((std::stod(amounts[3]) - std::stod(amounts[2])) * (1 << 20), double(audioBytes), 0.2 * (1 << 20));
    openSettings(SettingsPage::agent);
    EXPECT_TRUE(shows(settings(), said));
    screenshot(settings(), "update-beyond-the-disk-with-audio");

    allow(app, {.scope = AgentShareScope::all, .enabled = true, .shareAudio = false});
    EXPECT_TRUE(waitUntil([&] { return !app->agentShare.syncError() && agentsRead(id); }))
        << app->agentShare.syncError().value_or("");
}

// A take-back on a disk with less free than it keeps beside the store: what went leaves the store's files with the
// publication that follows it, and the log is emptied into the store after it.
TEST_F(SharingJourney, WhatATakeBackWithdrewLeavesTheStoreFilesWithItsPublication) {
    const SmallDisk disk(reader.directory(), "16m");
    launch();
    // A title of three characters that nothing else holds: each search index holds it as one term, with its last two
    // characters whole.
    const auto withdrawn = addTranscribed("鼹鼩鼱");
    for (const auto* title : {"周会", "复盘"})
        addTranscribed(title);
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    const auto store = reader.directory() / AgentShareFormat::databaseName;
    const auto log = Path(store.native() + "-wal");
    const auto logEmptied = [&] { return waitUntil([&] { return std::filesystem::file_size(log) == 0; }); };
    ASSERT_TRUE(logEmptied());
    ASSERT_TRUE(readFile(store).contains("鼩鼱"));

    disk.leave(sharedRoom::keptFree(std::int64_t(0)) - (256 << 10));
    app->agentShare.setChoice(withdrawn, AgentShareChoice::denied);
    waitForEdits(app);
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending(); }));
    EXPECT_FALSE(app->agentShare.syncError());
    EXPECT_FALSE(agentsRead(withdrawn));
    EXPECT_FALSE(app->agentShare.audioRefused());
    EXPECT_TRUE(logEmptied());
    EXPECT_FALSE(readFile(store).contains("鼩鼱"));
}

// The page's record of what agents read speaks the user's language, also for a refused audio read. On a shared folder
// that has become read-only it still shows the record, and says why it cannot be cleared; a record that cannot be read
// is said to be so, rather than shown as though agents had read nothing.
TEST_F(SharingJourney, TheAccessLogIsShownInWordsAndSaysWhyItCannotBeReadOrCleared) {
    const SmallDisk disk(reader.directory(), "8m");
    launch();
    const auto id = addTranscribed("季度会议");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    ASSERT_FALSE(callMcpTool("get_recording", {{"id", id.string()}}).value("isError", false));
    EXPECT_EQ(refusalOf(callMcpTool("get_audio_info", {{"recording_id", id.string()}})), "audio_disabled");
    openSettings(SettingsPage::agent);
    app->agentShare.requestReload();
    EXPECT_TRUE(shows(settings(), "未返回音频 · 未开启「允许共享音频」"));
    EXPECT_TRUE(hides(settings(), "audio_disabled"));
    EXPECT_TRUE(shows(settings(), "读取录音"));

    disk.coverReadOnly(true);
    app->agentShare.requestReload();
    EXPECT_TRUE(shows(settings(), "读取录音"));
    click(settings(), "清空访问记录");
    EXPECT_TRUE(shows(settings(), "访问记录未清空，共享目录所在位置只读"));
    EXPECT_TRUE(shows(settings(), "读取录音"));
    disk.coverReadOnly(false);

    // A log that is a link is refused, by orvane-mcp as by the page.
    const auto log = reader.directory() / AgentShareFormat::accessLogName;
    std::filesystem::rename(log, reader.directory() / "elsewhere.jsonl");
    std::filesystem::create_symlink(reader.directory() / "elsewhere.jsonl", log);
    app->agentShare.requestReload();
    EXPECT_TRUE(shows(settings(), "访问记录无法读取"));
    EXPECT_TRUE(hides(settings(), "暂无访问"));
    EXPECT_TRUE(hides(settings(), "读取录音"));
}

// Someone removes the store while the user shares: agents are told that it cannot be read, until it is back.
TEST_F(SharingJourney, ARemovedStoreIsPublishedAgain) {
    launch();
    addTranscribed("季度会议");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    const auto generation = reader.status().generation;
    std::filesystem::remove(reader.directory() / AgentShareFormat::databaseName);
    ASSERT_TRUE(waitUntil([&] { return reader.status().state == State::ready; }));
    EXPECT_GT(reader.status().generation, generation);
    EXPECT_EQ(reader.search({}).total, 1);
}

// What a take-back withdrew, which someone removes, or replaces in place with an older one, while the program runs and
// before the publication that follows the take-back: agents are not served it again, and a publication follows at
// once.
TEST_F(SharingJourney, AWithdrawnFileRemovedOrReplacedWhileTheProgramRunsLeavesTheTakeBackInPlace) {
    const auto clock = std::make_shared<ManualClock>();
    app.services.executor = makeMainExecutor(clock);
    launch();
    const auto first = addTranscribed("季度会议");
    const auto second = addTranscribed("复盘");
    addTranscribed("周会");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    const auto withdrawal = reader.directory() / AgentShareFormat::withdrawalName;
    // Its publication waits for a quiet period that this clock never lets pass.
    const auto takeBack = [&](const Uuid& id) {
        app->session.library()->database().write(
            [&](SQLiteDatabase& db) { db.run("UPDATE recordings SET agent_share='denied' WHERE id=?", {id}); });
        ASSERT_FALSE(agentsRead(id));
        ASSERT_TRUE(std::filesystem::exists(withdrawal));
    };

    takeBack(first);
    const auto older = readFile(withdrawal);
    auto generation = reader.status().generation;
    std::filesystem::remove(withdrawal);
    ASSERT_TRUE(waitUntil([&] { return reader.status().generation > generation; }));
    EXPECT_FALSE(agentsRead(first));
    EXPECT_EQ(reader.search({}).total, 2);

    takeBack(second);
    generation = reader.status().generation;
    std::ofstream(withdrawal, std::ios::trunc) << older;
    ASSERT_TRUE(waitUntil([&] { return reader.status().generation > generation; }));
    EXPECT_FALSE(agentsRead(first) || agentsRead(second));
    EXPECT_EQ(reader.search({}).total, 1);
}

// What an agent's client does with the copied command: the shell runs it, and the client starts what follows "--".
constexpr auto claudeStandIn = R"(claude() { while [ "$1" != -- ]; do shift; done; shift; exec "$@"; })";

TEST_F(SharingJourney, TheCopiedCommandStartsTheProgramInAShell) {
    launch();
    addTranscribed("季度会议");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    openSettings(SettingsPage::agent);
    click(settings(), "复制 Claude Code 配置");
    const std::string command = QGuiApplication::clipboard()->text().toStdString();

    const Json shell = Json::array({"/bin/sh", "-c", std::string(claudeStandIn) + "\n" + command});
    const Json calls = Json::array({{{"name", "search"}, {"arguments", {{"query", "预算"}}}}});
    const Json seen = callThroughClient(writeJson(shell), app.home.path(), calls);
    EXPECT_THAT(writeJson(payloadOf(seen.at("results").at(0))), HasSubstr("季度会议"));
}

// Runs one journey of this file as a program installed in `bin`, with what `prepare` puts there beside it.
void runInstalled(const Path& bin, const std::string& journey, const std::function<void(const Path& self)>& prepare) {
    create_directories(bin);
    const Path self = std::filesystem::read_symlink("/proc/self/exe");
    std::error_code crossesDevices;
    std::filesystem::create_hard_link(self, bin / self.filename(), crossesDevices);
    if (crossesDevices)
        std::filesystem::copy_file(self, bin / self.filename());
    prepare(self);
    ChildProcess installed({bin / self.filename(), "--gtest_filter=SharingJourney." + journey}, {.pipeOutput = true});
    const std::string output = installed.readOutput();
    EXPECT_EQ(installed.wait(), 0) << output;
    EXPECT_THAT(output, HasSubstr("[  PASSED  ] 1 test"));
}

// The same page, of a program installed in a folder whose name a shell would split and expand.
TEST(InstalledSharingPage, ItsCopiedCommandStartsTheProgramInAShell) {
    const TemporaryFolder folder;
    const Path bin = folder / "Orvane 程序 $HOME `false`" / "bin";
    runInstalled(bin, "TheCopiedCommandStartsTheProgramInAShell",
                 [&](const Path&) { std::filesystem::copy_file(mcpProgram(), bin / "orvane-mcp"); });
}

// A build whose orvane-mcp cannot be run.
TEST(InstalledSharingPage, WithoutItsProgramItsSnippetsNameTheInstalledOne) {
    const TemporaryFolder folder;
    const Path bin = folder / "bin";
    runInstalled(bin, "TheSnippetsNameTheProgramThatThePageNames", [&](const Path&) {
        std::ofstream(bin / "orvane-mcp") << "#!/bin/sh\n";
        std::filesystem::permissions(bin / "orvane-mcp", std::filesystem::perms::owner_read);
    });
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

// The desktop opens an agent's link by launching the program with it.
class LinkJourney : public SharingJourney {
protected:
    // Two recordings with transcripts, of which only `shared` is shared.
    void prepare() {
        app.launch();
        shared = addTranscribed("共享的");
        hidden = addTranscribed("私密的");
        allow(app, {.enabled = true});
        app->agentShare.setChoice(shared, AgentShareChoice::granted);
        waitForEdits(app);
        app.quit();
    }
    bool isOpenAt(double time) {
        return waitUntil([&] {
            return app->browser.selectedID() == shared && app->playback.available() &&
                   app->playback.snapshot().recordingID == shared &&
                   std::abs(app->playback.snapshot().position - time) < 0.01;
        });
    }

    Uuid shared;
    Uuid hidden;
};

TEST_F(LinkJourney, ASecondLaunchHandsItsLinkToTheRunningWindow) {
    prepare();
    launch();
    claimInstance();
    openFromDesktop(fmt::format("orvane://open?id={}&t=1.50", shared));
    EXPECT_TRUE(isOpenAt(1.5));
    EXPECT_EQ(selectedTitle(), "共享的");
    screenshot(window(), "agent-link");

    openFromDesktop(fmt::format("orvane://open?id={}&t=1.50", hidden));
    EXPECT_TRUE(shows(window(), "该链接对应的录音不可用，或已不在 Agent 共享范围"));
    EXPECT_EQ(app->browser.selectedID(), shared);
}

TEST_F(LinkJourney, ALinkThatStartsTheProgramWaitsForTheLibrary) {
    prepare();
    const auto link = fmt::format("orvane://open?id={}&t=2.00", shared);
    app.construct();
    application.emplace(*app, theUpdater());
    claimInstance(link);
    application->activate(link);
    ASSERT_TRUE(app->activity.facts().libraryOpening || !app->session.settled());
    showWindow(window());
    EXPECT_TRUE(isOpenAt(2));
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

    RealtimeJobSnapshot job{.configuration = ProviderConfiguration(ProviderFields(ProviderPurpose::realtime), 1),
                            .phase = RealtimePhase::streaming};
    job.origin.captureSessionID = controller().snapshot().sessionID.value();
    job.document.origin = job.origin;
    app->liveSharing.setLiveJob([&] { return &job; });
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

// A tidying tool removes the lock file while a shared capture runs: the application puts it back, and a server that an
// agent keeps running goes on serving the live audio instead of removing it.
TEST_F(LiveSharingJourney, ALockFileRemovedWhileACaptureIsSharedIsPutBackAndItsAudioStays) {
    launch();
    allow(app, {.enabled = true, .shareAudio = true});
    record();
    click(window(), "Agent 未共享");
    choose("共享本场音频片段与实时转写");
    const auto servesAudio = [] { return !callMcpTool("get_live_audio", Json::object()).value("isError", false); };
    ASSERT_TRUE(waitUntil(servesAudio));
    ChildProcess server({mcpProgram()}, {.environment = {{"HOME", places::home()}},
                                         .inheritEnvironment = false,
                                         .pipeInput = true,
                                         .pipeOutput = true});

    const auto lock = *sharedDirectory() / AgentShareFormat::presenceLockName;
    std::filesystem::remove(lock);
    EXPECT_TRUE(waitUntil([&] { return applicationRuns(*sharedDirectory()) && std::filesystem::exists(lock); }));
    recordFor(2.5);
    EXPECT_TRUE(servesAudio());
    server.input().close();
    EXPECT_EQ(server.wait(), 0);
    finish();
}

// The real program records and agents read its live audio, when a tidying tool puts an unlocked file in place of the
// lock file. The program is stopped meanwhile, as a machine that freezes stops it, so that it cannot lock the file
// again first: no orvane-mcp that starts then takes it for closed and removes the live audio.
TEST_F(LiveSharingJourney, ALockFileReplacedWhileTheProgramRecordsLeavesItsLiveAudio) {
    launch();
    allow(app, {.liveAccess = LiveAccess::automatic, .enabled = true, .shareAudio = true});
    application.reset();
    app.quit();
    const TemporaryFolder logs("log-");
    const PrivateScreen screen;
    const auto program = screen.startProgram(app.services, {}, logs / "orvane.log");
    screen.waitForWindows(*program, 1);
    // Ctrl+N does nothing until the library is open, and Return answers the source picker.
    ASSERT_TRUE(waitUntil([&] {
        const auto open = screen.windowsOf(*program);
        screen.xdotool({"windowfocus", open.back(), "key", open.size() == 1 ? "ctrl+n" : "Return", "sleep", "0.2"});
        return !is_empty(app.services.libraryFolder / "CaptureStaging");
    }));
    const auto room = sound.playIntoMicrophone(tone(voice, 30));
    const Path directory = *sharedDirectory();
    const auto liveAudio = [&] {
        std::error_code ignored;
        return std::ranges::count_if(
            std::filesystem::directory_iterator(directory / "AgentAudio", ignored),
            [](const auto& entry) { return audioNames::isLive(entry.path().filename().string()); });
    };
    const auto servesAudio = [] {
        const auto heard = callMcpTool("get_live_audio", Json::object());
        return !heard.value("isError", false) && payloadOf(heard)["status"] == "ready";
    };
    ASSERT_TRUE(waitUntil([&] { return servesAudio() && liveAudio() > 0; })) << readFile(logs / "orvane.log");

    // Stopped where it writes no live audio, which it does under the audio folder's lock, as orvane-mcp removes it.
    {
        const auto audio = FileDescriptor::open(directory / "AgentAudio", O_RDONLY | O_DIRECTORY);
        audio.lock();
        program->signal(SIGSTOP);
    }
    ScopeExit resume([&] { program->signal(SIGCONT); });
    std::ofstream(directory / "unlocked") << "";
    std::filesystem::rename(directory / "unlocked", directory / AgentShareFormat::presenceLockName);
    const auto before = liveAudio();
    for (int start = 0; start < 2; ++start) {
        ChildProcess server({mcpProgram()}, {.environment = {{"HOME", places::home()}},
                                             .inheritEnvironment = false,
                                             .pipeInput = true,
                                             .pipeOutput = true});
        server.input().close();
        EXPECT_EQ(server.wait(), 0);
    }
    EXPECT_EQ(liveAudio(), before);
    resume.reset();
    EXPECT_TRUE(waitUntil(servesAudio));
    EXPECT_TRUE(waitUntil([&] { return applicationRuns(directory); }));
    screen.xdotool({"windowfocus", "--sync", screen.firstWindowOf(*program), "key", "ctrl+w"});
    ASSERT_TRUE(waitUntil([&] { return program->exitStatus().has_value(); }));
    EXPECT_EQ(program->exitStatus(), 0);
}

// A shared folder that can be written only later in the run: the capture's audio still reaches agents.
TEST_F(LiveSharingJourney, LiveAudioReachesAgentsWhenSharingBecomesAvailableLate) {
    launch();
    allow(app, {.enabled = true, .shareAudio = true});
    std::filesystem::remove_all(*sharedDirectory());
    std::ofstream(*sharedDirectory()) << "not a folder";
    launch();
    ASSERT_FALSE(app->agentShare.available());
    std::filesystem::remove(*sharedDirectory());
    ASSERT_TRUE(waitUntil([&] { return app->agentShare.available() && !app->agentShare.publicationPending(); }));

    record();
    click(window(), "Agent 未共享");
    choose("共享本场音频片段与实时转写");
    EXPECT_TRUE(shows(window(), "Agent 共享中"));
    ASSERT_TRUE(waitUntil([&] {
        const auto heard = callMcpTool("get_live_audio", Json::object());
        return !heard.value("isError", false) && payloadOf(heard)["status"] == "ready";
    }));
    finish();
}

// An earlier run's live audio that cannot be removed: a part that is a folder with a file in it.
TEST_F(LiveSharingJourney, LiveAudioThatCannotBeRemovedIsReportedUntilItIsRemoved) {
    const Path stuck = *sharedDirectory() / "AgentAudio" / "live-stuck";
    std::filesystem::remove_all(*sharedDirectory());
    std::filesystem::create_directories(stuck);
    for (const auto& folder : {*sharedDirectory(), stuck.parent_path()})
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    std::ofstream(stuck / "part") << "audio";
    const ScopeExit cleanup([&] { std::filesystem::remove_all(stuck); });
    launch();
    ASSERT_TRUE(app->agentShare.available());
    openSettings(SettingsPage::agent);
    EXPECT_TRUE(shows(settings(), "实时音频清理失败，请检查共享目录。"));
    for (auto* area : settings().findChildren<QScrollArea*>())
        area->ensureWidgetVisible(&find(settings(), "实时音频清理失败，请检查共享目录。"));
    screenshot(settings(), "agent-leftover-audio");
    settings().close();

    // A new capture tries again, and says so while it still fails.
    allow(app, {.enabled = true, .shareAudio = true});
    record();
    EXPECT_TRUE(shows(window(), "实时音频清理失败，请检查共享目录。"));
    EXPECT_EQ(app->liveSharing.audioError(), "实时音频清理失败，请检查共享目录。");
    recordFor(0.3);
    finish();
    EXPECT_TRUE(std::filesystem::exists(stuck));

    std::filesystem::remove_all(stuck);
    std::ofstream(stuck) << "audio";
    record();
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(stuck); }));
    EXPECT_EQ(app->agentShare.leftoverLiveAudio(), std::nullopt);
    EXPECT_TRUE(hides(window(), "实时音频清理失败，请检查共享目录。"));
    recordFor(0.3);
    finish();
}

// Live audio on a shared folder that has turned read-only: the failure to remove it names that.
TEST_F(LiveSharingJourney, LiveAudioOnAReadOnlySharedFolderIsNamedAsSuchWhenItCannotBeRemoved) {
    launch();
    allow(app, {.enabled = true, .shareAudio = true});
    record();
    click(window(), "Agent 未共享");
    choose("共享本场音频片段与实时转写");
    ASSERT_TRUE(waitUntil([&] {
        const auto heard = callMcpTool("get_live_audio", Json::object());
        return !heard.value("isError", false) && payloadOf(heard)["status"] == "ready";
    }));
    const auto failure = "实时音频清理失败，请检查共享目录。共享目录所在位置只读。";
    {
        const ReadOnlyBind readOnly(*sharedDirectory());
        app->capture.toggleCapturePause();
        EXPECT_TRUE(shows(window(), failure));
        EXPECT_EQ(app->liveSharing.audioError(), failure);
        EXPECT_EQ(app->agentShare.leftoverLiveAudio(), failure);
    }
    finish();
}

TEST_F(LiveSharingJourney, ASavedRecordingOffersNoSharingWhileACaptureRuns) {
    launch();
    record();
    recordFor(0.3);
    const auto first = finish();
    EXPECT_TRUE(shows(window(), "Agent 不可检索"));
    record();
    clickRow(first->recording.title);
    EXPECT_TRUE(shows(window(), "返回当前录音"));
    EXPECT_TRUE(hides(window(), "Agent 不可检索"));
    click(window(), "返回当前录音");
    finish();
    EXPECT_TRUE(shows(window(), "Agent 不可检索"));
}

// The recording in progress, transcribed live by the cloud.
class LiveTextSharingJourney : public CaptureJourney {
protected:
    LiveTextSharingJourney() {
        app.services.network = service.route();
        launch();
        configureTranscription(app, ProviderFields(ProviderPurpose::realtime));
        const auto chosen = app->captureTranscription.select(CaptureTranscription::cloud, "zh-CN");
        EXPECT_TRUE(waitUntil([&] { return chosen.isSettled() && !app->providers.isBusy(); }));
    }

    static bool serves(const char* name) { return std::filesystem::exists(*sharedDirectory() / name); }
    static Json liveText() { return callMcpTool("get_live_transcript", Json::object()); }

    const PrivateKeyring keyring;
    DashScopeService service;
};

TEST_F(LiveTextSharingJourney, TheMenuOfALiveJobIsAlwaysThereAndItsFailureIsShownBesideIt) {
    using Say = DashScopeService::Say;
    service.script({{.cues = {{0.3, Say{0, "预算已经批准。", true, 100, 500}}}}});
    const auto speaker = sound.playIntoMicrophone(tone(voice, 120));
    click(window(), "开始录音");
    click(openSheet(), "确认开始");
    waitFor(CaptureStatus::recording);
    ASSERT_TRUE(waitUntil([&] { return visibleText(window()).find("预算已经批准。") != std::string::npos; }));
    // Sharing is off, so there is nothing to share, but there is the way to turn it on.
    click(window(), "Agent 未共享");
    EXPECT_THAT(menuEntries(), ElementsAre("Agent 接入设置…"));
    press("Escape");

    // Something in the place of the socket keeps it from being made.
    allow(app, {.enabled = true});
    const Path socket = *sharedDirectory() / LiveSocket::transcriptName;
    std::filesystem::create_directory(socket);
    const ScopeExit removal([&] { std::filesystem::remove(socket); });
    click(window(), "Agent 未共享");
    choose("共享本场最近 80 句");
    EXPECT_TRUE(shows(window(), "实时共享未启动，请检查共享目录的权限。"));
    screenshot(window(), "agent-live-failure");
    finish();
}

// A shared folder that is read-only, as a bind mount can make it, is named for that rather than for its permissions.
TEST_F(LiveTextSharingJourney, AReadOnlySharedFolderIsNamedAsOne) {
    using Say = DashScopeService::Say;
    service.script({{.cues = {{0.3, Say{0, "预算已经批准。", true, 100, 500}}}}});
    const auto speaker = sound.playIntoMicrophone(tone(voice, 120));
    click(window(), "开始录音");
    click(openSheet(), "确认开始");
    waitFor(CaptureStatus::recording);
    ASSERT_TRUE(waitUntil([&] { return visibleText(window()).find("预算已经批准。") != std::string::npos; }));
    allow(app, {.enabled = true});
    click(window(), "Agent 未共享");
    const ReadOnlyBind readOnly(*sharedDirectory());
    choose("共享本场最近 80 句");
    EXPECT_TRUE(shows(window(), "实时共享未启动，共享目录所在位置只读。"));
    finish();
}

TEST_F(LiveTextSharingJourney, AgentsReadWhatIsHeardOnlyWhileItIsRecordedAndAllowed) {
    using Say = DashScopeService::Say;
    service.script(
        {{.cues = {{0.3, Say{0, "预算已经批准。", true, 100, 500}}, {0.8, Say{1, "下周发布。", true, 600, 900}}}}});
    allow(app, {.enabled = true});
    const auto speaker = sound.playIntoMicrophone(tone(voice, 120));
    click(window(), "开始录音");
    click(openSheet(), "确认开始");
    waitFor(CaptureStatus::recording);
    ASSERT_TRUE(waitUntil([&] { return visibleText(window()).find("下周发布。") != std::string::npos; }));
    EXPECT_FALSE(serves(LiveSocket::transcriptName));

    click(window(), "Agent 未共享");
    choose("共享本场最近 80 句");
    ASSERT_TRUE(waitUntil([&] { return !liveText().value("isError", false); }));
    const Json served = payloadOf(liveText());
    ASSERT_EQ(served.value("segments", Json::array()).size(), 2u) << served;
    EXPECT_EQ(served.at("segments").at(0).at("text"), "预算已经批准。");
    EXPECT_EQ(served.at("segments").at(1).at("text"), "下周发布。");
    EXPECT_FALSE(serves(LiveSocket::audioName));

    app->capture.toggleCapturePause();
    waitFor(CaptureStatus::paused);
    EXPECT_TRUE(liveText().value("isError", false));
    EXPECT_TRUE(serves(LiveSocket::transcriptName));
    ASSERT_TRUE(waitUntil([&] {
        const auto* job = app->realtime.liveJob();
        return job && job->phase == RealtimePhase::paused;
    }));
    const Future<> stored;
    const ScopeExit release([stored] { stored.resolve(); });
    {
        // A slow sound server holds the capture on its way back from the pause: nothing is read meanwhile, and
        // nothing that the agent has read is forgotten.
        const auto held = sound.hold();
        app->capture.toggleCapturePause();
        ASSERT_TRUE(waitUntil([&] { return controller().snapshot().status == CaptureStatus::requesting; }));
        EXPECT_TRUE(liveText().value("isError", false));
        EXPECT_TRUE(serves(LiveSocket::transcriptName));
        // And a busy disk the live job's store, which so learns of the resume only after the capture records again.
        spawnLogged(app.services.executor, app->liveJobs.run([stored](auto&) { stored.get(); }));
    }
    waitFor(CaptureStatus::recording);
    // The agent goes on as soon as the capture records, from where it was before the pause, with the lines it has
    // already read.
    const Json after = payloadOf(callMcpTool("get_live_transcript", {{"cursor", served.at("nextCursor")}}));
    stored.resolve();
    EXPECT_EQ(after.value("status", ""), "unchanged") << after;
    EXPECT_TRUE(waitUntil([&] { return app->realtime.liveJob()->phase == RealtimePhase::streaming; }));
    EXPECT_EQ(payloadOf(liveText()).value("segments", Json()), served.at("segments"));
    finish();
    EXPECT_FALSE(serves(LiveSocket::transcriptName));
    EXPECT_TRUE(liveText().value("isError", false));
}

// A long transcript's update is published in the room that the disk has, and then something else fills the disk
// before the store's log is emptied into the store that it grows: once there is room again, and with no other change,
// the log is emptied and the disk is given back what it took.
TEST_F(SharingJourney, ALogThatTheDiskHadNoRoomForIsEmptiedOnceThereIsRoom) {
    const SmallDisk disk(reader.directory(), "24m");
    launch();
    addTranscribed("周会");
    allow(app, {.scope = AgentShareScope::all, .enabled = true});
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending() && reader.search({}).total == 1; }));
    const auto store = reader.directory() / AgentShareFormat::databaseName;
    const Path log(store.string() + "-wal");
    const LogCopy said;
    // Keeps the log from being emptied until the disk is full.
    std::optional<StoppedReader> agent(std::in_place, store);
    const auto id = app.addRecording("长会", tone(440, 1));
    std::vector<TranscriptLine> lines;
    for (int line = 0; line < 3000; ++line)
        lines.push_back({fmt::format("第{}句：{}{}{}", line, Uuid::random().string(), Uuid::random().string(),
                                     Uuid::random().string()),
                         1.0 * line / 3000, 1.0 * (line + 1) / 3000, "A"});
    publishTranscript(*app->session.library(), id, lines);
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.publicationPending() && agentsRead(id); }));
    const auto before = std::filesystem::file_size(store);
    disk.fill();
    agent.reset();
    ASSERT_TRUE(waitUntil([&] { return said.count("database or disk is full") > 0; }));
    EXPECT_GT(std::filesystem::file_size(log), 0u);

    disk.free();
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::file_size(log) == 0; }));
    EXPECT_GT(std::filesystem::file_size(store), before);
    EXPECT_TRUE(agentsRead(id));
    EXPECT_EQ(app->agentShare.syncError(), std::nullopt);
}

} // namespace
} // namespace orvane::test
