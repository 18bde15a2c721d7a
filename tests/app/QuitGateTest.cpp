/*
 * Drives a quit gate with made-up facts about running work and counts how often it approves a
 * quit. A test sets flags in the activity, asks to quit, may answer the prompt, and then reads the
 * prompt, the notice and the marks that the stops left. No real work runs: it lasts until the test
 * changes the facts, and the gate goes by those facts.
 */
#include "app/QuitGate.h"

#include "app/Activity.h"
#include "app/MainExecutor.h"
#include "app/Notice.h"
#include "support/base/ManualClock.h"
#include "support/base/Testing.h"

#include <QCoreApplication>

namespace orvane {
namespace {

using namespace test;
using Facts = ActivityFacts;
using testing::Optional;
using testing::StartsWith;

struct QuitGateTest : testing::Test {
    // The stop for a capture changes the facts itself, so a save is under way from then on; the
    // other stops only leave a mark, and their work stays in the facts.
    QuitGateTest() {
        QObject::connect(&gate, &QuitGate::approved, [this] { ++approvals; });
        gate.setStop(QuitWork::capture, [this] { activity.setFlag(&Facts::savingCapture, true); });
        gate.setStop(QuitWork::import, [this] { importCancelled = true; });
        gate.setStop(QuitWork::exporting, [this] { exportCancelled = true; });
        gate.setStop(QuitWork::live, [this] { ++liveAskedToEnd; });
    }
    // Runs before the members are destroyed, while the gate and the activity that jobs may use
    // still exist.
    ~QuitGateTest() override { executor->drain(); }

    // Replaces all facts in one update, so flags left out are cleared: after an import, naming
    // only the export leaves just the export, and an empty list means that no work is left.
    void become(std::initializer_list<bool Facts::*> flags) {
        activity.update([&](Facts& facts) {
            facts = {};
            for (const auto flag : flags)
                facts.*flag = true;
        });
        QCoreApplication::processEvents();
    }

    // Leaves a quit waiting, with both captureBusy and savingCapture set, as the stop adds its
    // flag to the one already there.
    void quitDuringCapture() {
        become({&Facts::captureBusy});
        gate.requestQuit();
        gate.answerPrompt(true);
        ASSERT_TRUE(activity.facts().savingCapture);
    }

    Task<> releaseSpeakers(Future<> when) {
        co_await when;
        activity.setFlag(&Facts::speakerLocked, false);
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ExecutorPtr executor = makeMainExecutor(clock);
    Activity activity;
    Notice notice;
    // Declared after the three objects it is built from, as members are initialised in this order.
    QuitGate gate{executor, activity, notice};
    int approvals = 0;
    bool importCancelled = false;
    bool exportCancelled = false;
    int liveAskedToEnd = 0;
};

TEST_F(QuitGateTest, AsksAboutTheWorkThatMattersMostAndStaysWhenToldTo) {
    const std::pair<bool Facts::*, const char*> ladder[] = {
        {&Facts::withdrawnShareReadable, "Agent 仍可读取已撤回的内容"},
        {&Facts::transcriptionSending, "正在云端转写"},
        {&Facts::summaryBusy, "正在生成纪要"},
        {&Facts::isExporting, "正在导出"},
        {&Facts::isImporting, "正在导入音频"},
        {&Facts::realtimeBusy, "正在保存实时转写"},
        {&Facts::captureStartPending, "正在录音"},
        {&Facts::savingCapture, "正在保存录音"}};
    // Flags pile up here, so each row must outrank all rows before it: at the fourth, four kinds
    // of work are under way and the export is the one named.
    for (const auto& [flag, message] : ladder) {
        activity.setFlag(flag, true);
        gate.requestQuit();
        EXPECT_EQ(gate.prompt().value().message, message);
        gate.answerPrompt(false);
    }
    // A refused quit is dropped: the end of the work approves nothing until a new request comes.
    become({});
    EXPECT_EQ(approvals, 0);
    EXPECT_FALSE(importCancelled);
    EXPECT_FALSE(exportCancelled);
    gate.requestQuit();
    EXPECT_EQ(approvals, 1);
}

TEST_F(QuitGateTest, AsksNothingOfWorkThatNoProviderBills) {
    // Sending is what counts for a transcription, and a summary whose cancel is unsaved no longer
    // asks, though summaryBusy alone does.
    for (const auto& flags : {std::initializer_list<bool Facts::*>{&Facts::transcriptionBusy},
                              {&Facts::summaryBusy, &Facts::summaryCancelUnsaved}}) {
        become(flags);
        gate.requestQuit();
        EXPECT_FALSE(gate.prompt());
    }
    EXPECT_EQ(approvals, 2);
}

TEST_F(QuitGateTest, CancelsAnImportOrAnExportButNeverARecordingThatBeganUnderTheQuestion) {
    const std::pair<bool Facts::*, bool QuitGateTest::*> cases[] = {
        {&Facts::isImporting, &QuitGateTest::importCancelled}, {&Facts::isExporting, &QuitGateTest::exportCancelled}};
    for (const auto& [work, cancelled] : cases) {
        approvals = 0;
        become({work});
        gate.requestQuit();
        gate.answerPrompt(true);
        EXPECT_TRUE(this->*cancelled);
        // Approved at once after the answer, although the flag of the work is still set.
        EXPECT_EQ(approvals, 1);
    }

    // The question turns to the recording before the user can agree to anything else.
    gate.requestQuit();
    // The export of the last row is still in the facts, so the request before this asked about
    // that.
    become({&Facts::captureBusy});
    EXPECT_EQ(gate.prompt().value().message, "正在录音");
    EXPECT_EQ(approvals, 1);
}

TEST_F(QuitGateTest, TheQuestionFollowsTheWorkAndTheQuitGoesOnOnceNoneIsLeft) {
    become({&Facts::isImporting});
    gate.requestQuit();
    become({&Facts::isExporting});
    EXPECT_EQ(gate.prompt().value().message, "正在导出");
    become({&Facts::captureBusy});
    EXPECT_EQ(gate.prompt().value().quitLabel, "停止并退出");
    become({&Facts::isImporting});
    EXPECT_EQ(approvals, 0);

    // Nobody has answered, yet the pending request is approved as soon as no work is left.
    become({});
    EXPECT_EQ(gate.prompt(), std::nullopt);
    EXPECT_EQ(approvals, 1);
    EXPECT_FALSE(importCancelled || exportCancelled || activity.facts().savingCapture);
}

TEST_F(QuitGateTest, LeavesWithdrawnContentReadableOnlyWhenTold) {
    become({&Facts::withdrawnShareReadable});
    gate.requestQuit();
    gate.answerPrompt(true);
    EXPECT_EQ(gate.prompt(), std::nullopt);
    EXPECT_EQ(approvals, 1);
    EXPECT_FALSE(importCancelled);
}

// The live text is told to end soon only once the recording is saved, and once in a wait.
TEST_F(QuitGateTest, QuitsOnceTheRecordingAndItsTextAreSaved) {
    quitDuringCapture();
    become({&Facts::savingCapture, &Facts::realtimeBusy});
    EXPECT_EQ(liveAskedToEnd, 0);
    become({&Facts::realtimeBusy});
    // The same facts a second time must not tell the live text to end again.
    become({&Facts::realtimeBusy});
    EXPECT_EQ(liveAskedToEnd, 1);
    EXPECT_EQ(approvals, 0);
    become({});
    EXPECT_EQ(approvals, 1);
}

TEST_F(QuitGateTest, GivesUpTheWaitAndSaysWhy) {
    // Each row starts from a save under way. A capture still busy without savingCapture means that
    // the save failed; if only the live text was busy in between, the recording was saved and the
    // busy capture is a new one. The last row moves the manual clock, so no real minutes pass.
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { become({&Facts::captureBusy}); }, "录音未能保存"},
        {[&] { become({&Facts::realtimeBusy}), become({&Facts::captureBusy}); }, "已开始新的录音"},
        {[&] { become({&Facts::realtimeBusy, &Facts::realtimeUnresolvedOwner}); }, "实时转写状态尚未保存"},
        {[&] { EXPECT_TRUE(waitUntil([&] { return clock->advance(120s), notice.text().has_value(); })); },
         "保存时间过长"},
    };
    for (const auto& [happen, reason] : cases) {
        // Without this, the notice of the row before would end the wait of the last row at once.
        notice.clear();
        quitDuringCapture();
        happen();
        EXPECT_THAT(notice.text(), Optional(StartsWith(reason)));
        become({});
        EXPECT_EQ(approvals, 0) << reason;
    }
}

// That the recording was not saved is said until it is saved, in a later try, and the quit stays off; a notice
// that came after it stays.
TEST_F(QuitGateTest, SaysThatTheRecordingWasNotSavedOnlyUntilItIs) {
    for (const bool later : {false, true}) {
        notice.clear();
        quitDuringCapture();
        become({&Facts::captureBusy});
        EXPECT_THAT(notice.text(), Optional(StartsWith("录音未能保存"))) << later;
        become({&Facts::captureBusy, &Facts::savingCapture});
        if (later)
            notice.show("已导出");
        // The gate takes back only its own notice: the first round ends with none, the second with
        // the one shown later.
        become({});
        EXPECT_EQ(notice.text(), later ? std::optional<std::string>("已导出") : std::nullopt);
        EXPECT_EQ(approvals, 0);
    }
}

TEST_F(QuitGateTest, WaitsForClosersAndAsksTheVetoesAgainAfterThem) {
    bool settingsClean = false;
    gate.addVeto([&] { return settingsClean; });
    gate.requestQuit();
    EXPECT_EQ(approvals, 0);

    Future<> closed;
    gate.addCloser([&] { return releaseSpeakers(closed); });
    // The veto agrees at the request in both rounds; what it says once the closer has ended
    // decides, so the first round approves nothing and the second approves once, despite two
    // requests.
    for (const bool cleanAfterwards : {false, true}) {
        // A fresh future for each round, as the one before is already resolved and would not hold
        // the closer back.
        closed = {};
        settingsClean = true;
        become({&Facts::speakerLocked});
        gate.requestQuit();
        gate.requestQuit();
        settingsClean = cleanAfterwards;
        closed.resolve();
        ASSERT_TRUE(waitUntil([&] { return !executor->hasJobs(); }));
        EXPECT_EQ(approvals, cleanAfterwards ? 1 : 0);
    }
}

TEST_F(QuitGateTest, ASignalSavesWithoutAskingAndEndsTheProgramEvenIfThatFails) {
    gate.addVeto([] { return false; });
    become({&Facts::captureBusy});
    gate.quitWithoutAsking();
    EXPECT_FALSE(gate.prompt());
    EXPECT_TRUE(activity.facts().savingCapture);
    EXPECT_EQ(approvals, 0);
    // The save has failed, which would keep an ordinary quit from going on; here it is approved,
    // and the veto that refuses is passed over too.
    become({&Facts::captureBusy});
    EXPECT_EQ(approvals, 1);
}

} // namespace
} // namespace orvane
