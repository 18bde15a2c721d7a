/*
 * Drives the speaker review, its sheets and the people library the way a user does, by clicks,
 * keys and visible text, then compares what is on screen with the controller's snapshot, catalog
 * and notice. A shared fixture binds the controller, selects and analyses one short recording and
 * shows an empty window, so a test starts with three finished turns and opens the screen it needs.
 * Controller work that a test starts directly is mostly run to its end with app.run; work started
 * by a click is awaited through the text or state it leaves behind. Two parameterized suites build
 * on the same fixture to repeat one scenario with different lists, scroll places or input devices.
 */
#include "app/Preferences.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/app/TestApp.h"
#include "support/local/PitchSpeakerBackend.h"
#include "support/local/TestLibrary.h"
#include "support/ui/UiTest.h"
#include "ui/kit/Accessibility.h"
#include "ui/kit/Kit.h"
#include "ui/speakers/SpeakerPeopleSheet.h"
#include "ui/speakers/SpeakerSheets.h"
#include "ui/speakers/SpeakerTaskStatus.h"
#include "ui/speakers/SpeakerTimelineView.h"
#include "ui/speakers/SpeakerTurnList.h"

#include <QAccessible>
#include <QCheckBox>
#include <QListView>
#include <QScrollBar>
#include <QSlider>

namespace orvane::test {
namespace {

using Part = SpeakerTurnList::Part;

// The speaker screens over a real controller, bound to a real library and the pitch model, which hears two voices
// in the recording: a low one that speaks twice and a high one that speaks once between.
class SpeakerScreensTest : public UiTest {
protected:
    // Each step needs the one before: bind gives the controller its library and model, select
    // gives it a recording, and analyze fills the snapshot that the tests read. The window is
    // shown last, after the turns exist.
    SpeakerScreensTest() {
        EXPECT_TRUE(app.run(controller.bind(
            {.library = library.shared(),
             .store = std::make_shared<SpeakerStore>(library.shared()),
             .standard = {.digest = PitchSpeakerBackend::digest,
                          .ready = [] { return true; },
                          .makeBackend =
                              [held = held] {
                                  // The lambda takes its own copy of the shared pointer, so the
                                  // flag lives as long as the backend that polls it.
                                  return std::make_unique<PitchSpeakerBackend>([held](const std::stop_token& stop) {
                                      // A held analysis waits here until the flag is lowered or a
                                      // stop is requested. The second condition lets a cancelled
                                      // check end while the flag is still up.
                                      EXPECT_TRUE(waitUntil([&] { return !*held || stop.stop_requested(); }));
                                  });
                              }},
             .domain = Uuid::random()})));
        app.run(controller.select(recording.id));
        app.run(controller.analyze(recording.id));
        // The analysis must leave no notice behind, because later tests take the notice as the
        // word on their own action.
        EXPECT_EQ(controller.notice(), std::nullopt);
        // The activity facts carry a ready flag of their own beside the ready callback given to
        // bind, so both are set to say that the model is there.
        app->activity.update([](ActivityFacts& facts) { facts.standardSpeakerModel.ready = true; });
        window.resize(1000, 720);
        showWindow(window);
    }
    // This body runs before the members are destroyed. Stray sheets and menus are closed, pending
    // events handled and the executor drained while the controller and library still exist for
    // whatever is left to run.
    ~SpeakerScreensTest() override {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != &window && top->isVisible())
                top->close();
        settle();
        app.services.executor->drain();
    }

    // The window is the view's Qt parent and so owns it; the returned reference must not be used
    // once the view is gone. Waiting for the title means callers can click at once.
    SpeakerTimelineView& openReview() {
        auto* view = new SpeakerTimelineView(&window, context, recording.id);
        view->present();
        EXPECT_TRUE(shows(window, "本场说话人"));
        return *view;
    }
    // Clicks a control of a row of the turn list.
    void clickTurn(SpeakerTimelineView& view, int row, Part part) {
        // The part's rectangle is in the coordinates of the list's viewport, so the click goes to
        // the viewport and not to the list itself.
        clickAt(*view.turnList().list()->viewport(), view.turnList().partRect(row, part).center());
    }
    bool isOpen(const char* title) { return findNow(window, title) != nullptr; }
    // The review of a meeting of twenty turns, two voices taking turns, whose lists are longer than the screen.
    SpeakerTimelineView& openLongReview() {
        // Twenty turns of two seconds make forty seconds of audio, ten turns for each voice, so
        // that even one speaker's list has to scroll.
        const Uuid id =
            library
                .add("长会", conversation({{300, 2}, {900, 2}, {300, 2}, {900, 2}, {300, 2}, {900, 2}, {300, 2},
                                           {900, 2}, {300, 2}, {900, 2}, {300, 2}, {900, 2}, {300, 2}, {900, 2},
                                           {300, 2}, {900, 2}, {300, 2}, {900, 2}, {300, 2}, {900, 2}}))
                .id;
        app.run(controller.select(id));
        app.run(controller.analyze(id));
        // The tests need a long list and not an exact one, so up to four of the twenty turns may
        // be missing from the analysis.
        EXPECT_GE(controller.snapshot()->turns.size(), 16u);
        auto* view = new SpeakerTimelineView(&window, context, id);
        view->present();
        EXPECT_TRUE(shows(window, "本场说话人"));
        return *view;
    }
    // Presses Tab until the widget has the focus, at most 40 times, and presses nothing if it has
    // it already. The fatal assertion needs a void function and leaves just this helper: the
    // calling test goes on after a failure.
    static void tabTo(QWidget& widget) {
        for (int presses = 0; presses < 40 && !widget.hasFocus(); ++presses)
            press("Tab");
        ASSERT_TRUE(widget.hasFocus());
    }
    // Links the low voice of the recording to 小林 and enrols its first turn, then opens the review of another
    // meeting, in which 小林 speaks second, on that speaker.
    SpeakerTimelineView& reviewAnotherMeetingWithAVoiceprint() {
        const auto& analysis = *controller.snapshot();
        // Turns are in order of time, so the first one belongs to the low voice.
        const Uuid low = analysis.turns[0].speakerID;
        EXPECT_EQ(app.run(controller.nameSlot(low, analysis.token, {}, "小林", controller.catalog()->revision, true)),
                  SpeakerEditResult::done);
        // The clip is the whole first turn: seven seconds at 16,000 samples a second end at sample
        // 112,000, inside the range of 6 to 30 seconds. The token is read again because the naming
        // before it was an edit of the snapshot.
        const auto intent = app.run(controller.intent(low, controller.snapshot()->token, 0, 7 * 16'000, true));
        EXPECT_TRUE(intent);
        EXPECT_EQ(app.run(controller.remember(*intent)), SpeakerEditResult::done);

        // A different voice opens this meeting, so the low voice, 说话人 1 in the first recording, is
        // 说话人 2 here. Both turns last seven seconds, long enough for a voiceprint.
        const Uuid next = library.add("下一场", conversation({{1500, 7}, {300, 7}})).id;
        app.run(controller.select(next));
        app.run(controller.analyze(next));
        auto* view = new SpeakerTimelineView(&window, context, next);
        view->present();
        click(window, "说话人 2");
        return *view;
    }
    // Compares the active speaker's clip from its header; the match is that speaker's.
    void compareFromTheHeader() {
        // The first click opens the comparison sheet from the header and the second starts the
        // run. The speaker to compare must already be the active one.
        click(window, "比对声纹…");
        click(window, "开始比对");
        EXPECT_TRUE(shows(window, "可能是 小林"));
        // The match being visible is not enough: the next action of the caller should not meet a
        // controller that still holds the recording.
        EXPECT_TRUE(waitUntil([&] { return !controller.sourceLocked(); }));
        settle();
    }

    // The order of these members matters. The controller is built from the app's executor and the
    // recording from the library, so those come first; on the way out the window goes first, with
    // the views it owns, while the context and the controller still exist.
    TestApp app;
    // Holds an analysis at its next window.
    std::shared_ptr<std::atomic<bool>> held = std::make_shared<std::atomic<bool>>(false);
    TestLibrary library;
    // Each pair is a voice and its seconds: low from 0 to 7, high from 7 to 14, low from 14 to 16.
    // The tests rest on these lengths, as seven seconds are enough for a voiceprint and two are
    // not.
    const LocalRecording recording = library.add("会议", conversation({{300, 7}, {900, 7}, {300, 2}}));
    SpeakerController controller{app.services.executor};
    // The digest given for enrolment is the one the controller's standard model is bound with, so
    // prints made here belong to the model that compares them.
    SpeakerViewContext context{.app = app->context,
                               .speaker = controller,
                               .playback = app->playback,
                               .enrollmentDigest = [] { return std::optional(PitchSpeakerBackend::digest); }};
    QWidget window;
};

TEST_F(SpeakerScreensTest, TheReviewListsEachSpeakersTurnsOrEveryTurn) {
    SpeakerTimelineView& view = openReview();
    EXPECT_TRUE(shows(window, "2 人"));
    EXPECT_TRUE(shows(window, "内置标准 · 本机分析"));
    // The low voice's turns of 7 and 2 seconds add up to 00:09.
    EXPECT_TRUE(shows(window, "2 段 · 00:09"));
    EXPECT_TRUE(shows(window, "1 段 · 00:07"));
    EXPECT_TRUE(shows(window, "未关联人物"));
    // The review opens on the first speaker, so the list has that speaker's two turns and not all
    // three.
    EXPECT_EQ(view.turnList().rowCount(), 2);
    EXPECT_TRUE(shows(window, "2 段"));
    screenshot(window, "speaker-review");

    click(window, "全部");
    EXPECT_EQ(view.turnList().rowCount(), 3);
    EXPECT_TRUE(shows(window, "3 段"));
    click(window, "说话人 2");
    EXPECT_EQ(view.turnList().rowCount(), 1);
    // Choosing a speaker in the header sets the active speaker as well as the rows; the second
    // turn is the high voice's.
    EXPECT_EQ(view.activeSpeaker(), controller.snapshot()->turns[1].speakerID);
}

TEST_F(SpeakerScreensTest, ANamingSheetClosesOnlyWhenTheNameIsSaved) {
    openReview();
    click(window, "修改本场姓名或关联人物");
    EXPECT_TRUE(shows(window, "确认说话人"));
    // A name of spaces counts as empty, so there is nothing to save.
    fill(window, "本场姓名", "  ");
    EXPECT_FALSE(find<QAbstractButton>(window, "保存").isEnabled());
    fill(window, "本场姓名", "小林");
    screenshot(window, "speaker-naming");
    click(window, "保存");
    EXPECT_TRUE(hides(window, "确认说话人"));
    EXPECT_TRUE(shows(window, "小林"));
    EXPECT_EQ(controller.snapshot()->slot(controller.snapshot()->turns[0].speakerID)->name, "小林");

    // The controller declines an edit for a recording that is no longer selected: the sheet stays.
    click(window, "修改本场姓名或关联人物");
    fill(window, "本场姓名", "老王");
    // Deselecting behind the open sheet makes its save one that the controller turns down.
    app.run(controller.select(std::nullopt));
    click(window, "保存");
    // A sheet that closed wrongly would do so while events are handled, so they are handled before
    // looking whether it is still there.
    settle();
    EXPECT_TRUE(isOpen("确认说话人"));
}

TEST_F(SpeakerScreensTest, ASpeakersOnlyTurnGoesWholeOnlyToAnotherSpeaker) {
    SpeakerTimelineView& view = openReview();
    click(window, "说话人 2");
    // Row 0 of this speaker's list is the turn from 7 to 14 seconds, the second of the recording.
    clickTurn(view, 0, Part::correct);
    EXPECT_TRUE(shows(window, "这是唯一一段发言。请先选出要分给新说话人的部分，或改为已有说话人。"));
    // The sheet starts out with a new speaker as the target. Giving that speaker the only turn
    // whole would just swap one speaker for another, so saving waits for a part of the turn or an
    // existing speaker.
    EXPECT_FALSE(find<QAbstractButton>(window, "保存更正").isEnabled());
    screenshot(window, "speaker-correction");
    pick(window, "改为", "说话人 1");
    EXPECT_TRUE(shows(window, "仅修改选中时段的本场标注，不更改录音、转写文字或声纹。"));
    click(window, "保存更正");
    EXPECT_TRUE(hides(window, "更正发言"));
    EXPECT_TRUE(shows(window, "1 人"));
    // A correction changes who speaks and not where turns begin and end: three neighbouring turns
    // of one speaker are still three.
    EXPECT_EQ(controller.snapshot()->turns.size(), 3u);
}

TEST_F(SpeakerScreensTest, MergingGivesEveryTurnToTheTargetAndSelectsIt) {
    SpeakerTimelineView& view = openReview();
    const Uuid low = controller.snapshot()->turns[0].speakerID;
    const Uuid high = controller.snapshot()->turns[1].speakerID;
    // The active speaker, 说话人 1, is the one merged away, so the menu offers just the other one as
    // the target.
    click(window, "合并到");
    EXPECT_EQ(menuEntries(), std::vector<std::string>{"说话人 2"});
    choose("说话人 2");
    EXPECT_TRUE(shows(window, "「说话人 1」的全部 2 段发言将归入「说话人 2」，保留目标的姓名和关联。"));
    click(window, "合并");
    EXPECT_TRUE(shows(window, "1 人"));
    EXPECT_EQ(view.activeSpeaker(), high);
    // The merged speaker's slot is gone from the snapshot, while the target now lists its own turn
    // and the two it was given.
    EXPECT_EQ(controller.snapshot()->slot(low), nullptr);
    EXPECT_EQ(view.turnList().rowCount(), 3);
}

TEST_F(SpeakerScreensTest, AVoiceprintIsEnrolledOnlyFromSixToThirtySecondsAndWithConsent) {
    const auto& analysis = *controller.snapshot();
    const Uuid low = analysis.turns[0].speakerID;
    // The speaker is linked to a person first, since a voiceprint is stored for a person of the
    // library and not for a slot of one meeting.
    ASSERT_EQ(app.run(controller.nameSlot(low, analysis.token, {}, "小林", controller.catalog()->revision, true)),
              SpeakerEditResult::done);
    // Voiceprints are off until this preference is set; the test of the turn menus shows the enrol
    // entry appearing with it.
    app->preferences.setVoiceprintEnabled(true);
    openReview();
    EXPECT_TRUE(shows(window, "可用单人发言 · 6–30 秒"));
    click(window, "登记声纹…");
    EXPECT_TRUE(shows(window, "内置模型单独核验选段。请确认只有一人在清晰发言。"));
    auto& submit = find<QAbstractButton>(window, "登记声纹");
    // The first turn is a valid clip from the start, so consent is the one thing that still keeps
    // the button disabled.
    EXPECT_FALSE(submit.isEnabled());
    click(window, "同意将这段声纹保存在本机，用于跨会议候选匹配");
    EXPECT_TRUE(submit.isEnabled());

    // Under six seconds the clip is refused, and a new stretch needs consent again.
    auto& end = find<QSlider>(window, "结束时间");
    // The slider counts samples. At 16,000 a second six seconds are 96,000, so from a start at 0
    // this clip is one sample too short.
    end.setValue(95'999);
    EXPECT_TRUE(shows(window, "请选择 6–30 秒连续的单人发言。"));
    EXPECT_FALSE(find<QCheckBox>(window, "同意将这段声纹保存在本机，用于跨会议候选匹配").isChecked());
    // Exactly six seconds are accepted. The button stays disabled all the same, because moving the
    // end took the consent away.
    end.setValue(96'000);
    EXPECT_TRUE(shows(window, "内置模型单独核验选段。"));
    EXPECT_FALSE(submit.isEnabled());
    click(window, "同意将这段声纹保存在本机，用于跨会议候选匹配");
    screenshot(window, "speaker-enrolment");
    click(window, "登记声纹");
    EXPECT_TRUE(hides(window, "同意将这段声纹保存在本机"));
    EXPECT_EQ(controller.notice(), "声音特征已在本机保存");
    EXPECT_TRUE(shows(window, "已登记 1 份声纹"));
    EXPECT_TRUE(shows(window, "补充声纹…"));

    // Another one that the controller does not take, while the notice still tells of the first: the sheet stays.
    controller.setActionAdmission([](bool) { return false; });
    // The notice still reads as a success from the first enrolment, so a sheet that judged its own
    // request by the notice alone would close here.
    click(window, "补充声纹…");
    click(window, "同意将这段声纹保存在本机，用于跨会议候选匹配");
    click(window, "登记声纹");
    EXPECT_TRUE(shows(window, "未能核验选段，请重试"));
    EXPECT_TRUE(isOpen("同意将这段声纹保存在本机，用于跨会议候选匹配"));
    // The refused request added nothing: the catalog holds the one print from before.
    EXPECT_THAT(controller.catalog()->templates, testing::SizeIs(1));
}

TEST_F(SpeakerScreensTest, AVoiceprintCheckEndsOnlyThroughTheSheetsCancelButton) {
    const auto& analysis = *controller.snapshot();
    ASSERT_EQ(app.run(controller.nameSlot(analysis.turns[0].speakerID, analysis.token, {}, "小林",
                                          controller.catalog()->revision, true)),
              SpeakerEditResult::done);
    app->preferences.setVoiceprintEnabled(true);
    openReview();
    // With nothing running, Escape closes the sheet at once.
    click(window, "登记声纹…");
    EXPECT_TRUE(shows(window, "内置模型单独核验选段。"));
    press("Escape");
    EXPECT_TRUE(hides(window, "内置模型单独核验选段。"));

    click(window, "登记声纹…");
    click(window, "同意将这段声纹保存在本机，用于跨会议候选匹配");
    // The guarded pointer turns null when the dialog is deleted, which is how the test later sees
    // that the sheet is gone.
    QPointer<QDialog> sheet;
    for (QDialog* each : window.findChildren<QDialog*>())
        if (dynamic_cast<SpeakerRememberSheet*>(each))
            sheet = each;
    ASSERT_TRUE(sheet);
    // Starts as true so that the later check fails if the sheet never reports that it finished.
    bool lockedWhenClosed = true;
    // The lock is read at the moment the sheet finishes; read afterwards, it could have been
    // released in the meantime and would prove nothing.
    QObject::connect(sheet, &QDialog::finished, [&] { lockedWhenClosed = controller.sourceLocked(); });
    *held = true;
    // The hold is up before the check starts, so the check stops at its first window and the
    // controller stays busy for the steps that follow.
    click(window, "登记声纹");
    ASSERT_TRUE(waitUntil([&] { return controller.busy(); }));
    EXPECT_TRUE(shows(window, "正在核验选段"));
    screenshot(window, "speaker-enrolment-checking");

    // The close box does nothing while the check runs; Escape is the cancel button, which stops the check and closes
    // the sheet once the recording is free.
    sheet->close();
    settle();
    EXPECT_TRUE(sheet && sheet->isVisible());
    EXPECT_TRUE(controller.busy());
    // The hold is still up here, so it is the stop request that ends the backend's wait and lets
    // the sheet close.
    press("Escape");
    EXPECT_TRUE(waitUntil([&] { return !sheet; }));
    EXPECT_FALSE(lockedWhenClosed);
    *held = false;
    // A cancelled check leaves no voiceprint behind.
    EXPECT_TRUE(controller.catalog()->templates.empty());
}

TEST_F(SpeakerScreensTest, ThePeopleLibrarySearchesFiltersCreatesRenamesAndDeletes) {
    auto* sheet = new SpeakerPeopleSheet(&window, context);
    sheet->present();
    EXPECT_TRUE(shows(window, "暂无说话人"));
    // The first name has spaces around it and is listed without them, so names are trimmed when a
    // person is created.
    for (const char* name : {" 小林 10 ", "小林 2", "老王"}) {
        click(window, "新建说话人");
        EXPECT_TRUE(shows(window, "仅创建人物，不登记声音特征。"));
        fill(window, "姓名", name);
        click(window, "创建");
        EXPECT_TRUE(hides(window, "仅创建人物，不登记声音特征。"));
    }
    // Reads the people in the order the sheet lists them, after its search and filter.
    const auto names = [&] {
        std::vector<std::string> listed;
        for (const SpeakerPerson& person : sheet->people())
            listed.push_back(person.name);
        return listed;
    };
    // By their reading, and numbers by value.
    EXPECT_EQ(names(), (std::vector<std::string>{"老王", "小林 2", "小林 10"}));
    // The first person of the sorted list is the active one, though 老王 was created last.
    EXPECT_EQ(sheet->active()->name, "老王");
    EXPECT_TRUE(shows(window, "未登记声纹"));
    screenshot(window, "speaker-people");

    // The spaces around the search text are ignored. The active person, 老王, does not match, so the
    // first one left in the list takes over.
    fill(window, "搜索姓名", " 林 ");
    EXPECT_EQ(names(), (std::vector<std::string>{"小林 2", "小林 10"}));
    EXPECT_EQ(sheet->active()->name, "小林 2");
    screenshot(window, "speaker-people-search");
    click(window, "清除搜索");
    EXPECT_EQ(names().size(), 3u);
    fill(window, "搜索姓名", " 林 ");
    // None of the three has a voiceprint, so this filter on top of the search leaves no one.
    click(window, "已登记声纹");
    EXPECT_TRUE(shows(window, "没有匹配的说话人"));
    // Clears the search along with the filter, since all three people are back.
    click(window, "清除筛选");
    EXPECT_EQ(names().size(), 3u);

    // Row 2 is the third in the sorted list, 小林 10.
    clickAt(*sheet->list()->viewport(), sheet->rowRect(2).center());
    EXPECT_EQ(sheet->active()->name, "小林 10");
    click(window, "重命名");
    EXPECT_TRUE(shows(window, "编辑姓名"));
    // An unchanged name cannot be saved, and one that differs by a trailing space counts as
    // unchanged.
    EXPECT_FALSE(sheet->canSave());
    fill(window, "姓名", "小林 10 ");
    EXPECT_FALSE(sheet->canSave());
    fill(window, "姓名", "林工");
    click(window, "保存");
    EXPECT_TRUE(shows(window, "说话人资料"));
    EXPECT_EQ(sheet->active()->name, "林工");

    click(window, "更多说话人操作");
    // Parentheses mark an entry that is disabled: this person has no voiceprint to forget.
    EXPECT_EQ(menuEntries(), (std::vector<std::string>{"(忘记声音特征…)", "删除说话人…"}));
    choose("删除说话人…");
    EXPECT_TRUE(shows(window, "将移除「林工」及其全部声音特征，历史录音和原有名称保留。"));
    click(window, "删除");
    EXPECT_TRUE(waitUntil([&] { return names().size() == 2; }));
    // The deleted person was the active one, so the first of the list becomes active again.
    EXPECT_EQ(sheet->active()->name, "老王");
}

// The recordings of a person are read from the library as the person is shown: another program's hold is named.
TEST_F(SpeakerScreensTest, LinkedRecordingsThatAHeldLibraryKeepsAreNamedForIt) {
    auto* sheet = new SpeakerPeopleSheet(&window, context);
    sheet->present();
    for (const char* name : {"小林", "老王"}) {
        click(window, "新建说话人");
        fill(window, "姓名", name);
        click(window, "创建");
        EXPECT_TRUE(hides(window, "仅创建人物，不登记声音特征。"));
    }
    // With the library free the recordings are read, and there are none. This tells an empty
    // answer from the failed read below.
    EXPECT_TRUE(shows(window, "暂无关联录音"));
    // A second connection to the same file plays the other program; its exclusive transaction is
    // the hold.
    SQLiteDatabase holder(library.shared()->paths().root() / "library.sqlite", SQLiteDatabase::Access::readWrite);
    holder.execute("BEGIN EXCLUSIVE");
    // Choosing the other person makes the sheet read that person's recordings while the hold
    // lasts.
    clickAt(*sheet->list()->viewport(), sheet->rowRect(1).center());
    EXPECT_TRUE(shows(window, "无法读取关联录音。资料库正被其他程序使用"));
    holder.execute("ROLLBACK");
}

// People that a held library keeps from being read again stay listed, and the sheet says why they were not read for
// as long as the hold lasts.
TEST_F(SpeakerScreensTest, PeopleThatAHeldLibraryKeepsFromBeingReadAgainStayListed) {
    auto* sheet = new SpeakerPeopleSheet(&window, context);
    sheet->present();
    click(window, "新建说话人");
    fill(window, "姓名", "小林");
    click(window, "创建");
    EXPECT_TRUE(hides(window, "仅创建人物，不登记声音特征。"));
    ASSERT_EQ(sheet->list()->model()->rowCount(), 1);
    SQLiteDatabase holder(library.shared()->paths().root() / "library.sqlite", SQLiteDatabase::Access::readWrite);
    holder.execute("BEGIN EXCLUSIVE");
    click(window, "新建说话人");
    fill(window, "姓名", "老王");
    click(window, "创建");
    // The hold fails two things, each with its own message: creating the person, told here, and
    // reading the catalog again, told by the controller's catalog failure.
    EXPECT_TRUE(shows(window, "资料库正被其他程序使用，本地处理未完成，资料已保留"));
    ASSERT_TRUE(waitUntil([&] { return controller.catalogFailure().has_value(); }));
    EXPECT_EQ(*controller.catalogFailure(), "无法读取说话人库。资料库正被其他程序使用");
    // Leaving the form for a new person does not take the message away, since the hold is still
    // there.
    click(window, "取消");
    EXPECT_TRUE(shows(window, "资料库正被其他程序使用，本地处理未完成，资料已保留"));
    EXPECT_EQ(sheet->list()->model()->rowCount(), 1);
    EXPECT_TRUE(shows(window, "小林"));
    EXPECT_TRUE(hides(window, "暂无说话人"));
    screenshot(window, "speaker-people-held");
    holder.execute("ROLLBACK");
    // Nothing is clicked after the rollback: the controller reads the catalog again by itself, and
    // the message goes with the failure.
    EXPECT_TRUE(waitUntil([&] { return !controller.catalogFailure(); }));
    EXPECT_TRUE(hides(window, "无法读取说话人库"));
    click(window, "新建说话人");
    fill(window, "姓名", "老王");
    click(window, "创建");
    EXPECT_TRUE(waitUntil([&] { return sheet->list()->model()->rowCount() == 2; }));
    EXPECT_FALSE(controller.catalogFailure());
}

TEST_F(SpeakerScreensTest, ATurnOffersVoiceprintsOnlyForSixSecondsAloneOfALinkedSpeaker) {
    const auto& analysis = *controller.snapshot();
    ASSERT_EQ(app.run(controller.nameSlot(analysis.turns[0].speakerID, analysis.token, {}, "小林",
                                          controller.catalog()->revision, true)),
              SpeakerEditResult::done);
    SpeakerTimelineView& view = openReview();
    // Lists a row's menu and closes it again with Escape, so that the next call does not find a
    // menu in the way.
    const auto entries = [&](int row) {
        clickTurn(view, row, Part::actions);
        auto listed = menuEntries();
        press("Escape");
        return listed;
    };
    // Without audio in the player there is nowhere to go.
    EXPECT_EQ(entries(1), (std::vector<std::string>{"更正发言…", "(定位到此处)", "修改姓名或关联人物…"}));
    // Row 0 is the seven-second turn and row 1 the two-second one. With voiceprints off both offer
    // the same three entries.
    EXPECT_EQ(entries(0), (std::vector<std::string>{"更正发言…", "(定位到此处)", "修改姓名或关联人物…"}));
    app->preferences.setVoiceprintEnabled(true);
    EXPECT_EQ(entries(0), (std::vector<std::string>{"更正发言…", "(定位到此处)", "修改姓名或关联人物…", "登记声纹…"}));
    // The preference adds nothing for two seconds of speech, although the turn is the same linked
    // speaker's.
    EXPECT_EQ(entries(1).size(), 3u);
}

TEST_F(SpeakerScreensTest, TheBannerFollowsARunningAnalysisUntilItIsCancelled) {
    // Made without a parent; putting its layout on the window gives the window the ownership.
    auto* status = new SpeakerTaskStatus(context, recording.id);
    window.setLayout(column(0, {status, stretch}, padding(20)));
    settle();
    // What remains is the controller's last word, if it has one.
    EXPECT_EQ(status->isVisible(), controller.notice().has_value());

    *held = true;
    // Spawned and not run, because running would wait for an analysis that is held until this test
    // cancels it.
    const auto analysis = spawn(app.services.executor, controller.analyze(recording.id));
    EXPECT_TRUE(shows(window, "正在准备音频和模型"));
    screenshot(window, "speaker-task");
    click(window, "取消");
    *held = false;
    // Waits for the cancelled analysis to return before the state it leaves is checked.
    await(analysis);
    EXPECT_TRUE(waitUntil([&] { return !controller.sourceLocked(); }));
    EXPECT_TRUE(hides(window, "正在取消"));
    // What remains is the controller's last word, if it has one.
    EXPECT_EQ(status->isVisible(), controller.notice().has_value());
}

TEST_F(SpeakerScreensTest, AComparisonWithoutAMatchKeepsItsSheetOpenAndSaysSo) {
    const auto& analysis = *controller.snapshot();
    const Uuid low = analysis.turns[0].speakerID;
    ASSERT_EQ(app.run(controller.nameSlot(low, analysis.token, {}, "小林", controller.catalog()->revision, true)),
              SpeakerEditResult::done);
    // Enrols the low voice from its whole first turn, samples 0 to 112,000, so that the library
    // has one print to compare with.
    const auto intent = app.run(controller.intent(low, controller.snapshot()->token, 0, 7 * 16'000, true));
    ASSERT_TRUE(intent);
    app.run(controller.remember(*intent));
    ASSERT_EQ(controller.notice(), "声音特征已在本机保存");

    openReview();
    // The high voice is compared with a print of the low one, so the comparison runs to its end
    // and finds no one.
    click(window, "说话人 2");
    EXPECT_TRUE(shows(window, "可与本机声纹比对"));
    click(window, "比对声纹…");
    EXPECT_TRUE(shows(window, "仅与本机已登记的声纹比对，不保存新声纹。候选姓名需你确认。"));
    click(window, "开始比对");
    EXPECT_TRUE(shows(window, "这段发言没有可靠的声纹匹配"));
    EXPECT_TRUE(isOpen("开始比对"));
    click(window, "取消");
    EXPECT_TRUE(hides(window, "开始比对"));
}

TEST_F(SpeakerScreensTest, AMatchIsOfferedInTheHeaderAndCanBeSetAsideOrLinked) {
    const auto& analysis = *controller.snapshot();
    const Uuid low = analysis.turns[0].speakerID;
    ASSERT_EQ(app.run(controller.nameSlot(low, analysis.token, {}, "小林", controller.catalog()->revision, true)),
              SpeakerEditResult::done);
    const auto intent = app.run(controller.intent(low, controller.snapshot()->token, 0, 7 * 16'000, true));
    ASSERT_TRUE(intent);
    app.run(controller.remember(*intent));

    // The enrolled low voice speaks second here and is therefore 说话人 2, which is why that speaker
    // is chosen below.
    const Uuid next = library.add("下一场", conversation({{1500, 7}, {300, 7}})).id;
    app.run(controller.select(next));
    app.run(controller.analyze(next));
    auto* view = new SpeakerTimelineView(&window, context, next);
    view->present();
    click(window, "说话人 2");
    // The analysis itself found the voice: "不是" remembers that it is not.
    EXPECT_TRUE(shows(window, "可能是 小林"));
    EXPECT_TRUE(shows(window, "关联全部 1 段"));
    screenshot(window, "speaker-suggestion");
    click(window, "不是");
    EXPECT_TRUE(shows(window, "可与本机声纹比对"));
    // The analysis keeps its finds in the snapshot as candidates, and turning this one down
    // removes it from there.
    EXPECT_TRUE(controller.snapshot()->candidates.empty());

    // A comparison's match is only set aside.
    const auto compare = [&] {
        click(window, "比对声纹…");
        click(window, "开始比对");
        EXPECT_TRUE(shows(window, "可能是 小林"));
    };
    compare();
    click(window, "不是");
    EXPECT_TRUE(shows(window, "可与本机声纹比对"));
    // A comparison's match is the controller's suggestion and not a candidate. Setting it aside
    // clears it but does not rule it out: the same comparison offers it again.
    EXPECT_EQ(controller.suggestion(), std::nullopt);
    compare();
    click(window, "关联全部 1 段");
    EXPECT_TRUE(shows(window, "已关联说话人库"));
    // Linking gives the meeting's speaker the person's name; the second turn is the low voice's.
    EXPECT_EQ(controller.snapshot()->slot(controller.snapshot()->turns[1].speakerID)->name, "小林");
}

TEST_F(SpeakerScreensTest, AComparisonThatDoesNotRunKeepsItsSheetThoughAnEarlierMatchIsShown) {
    SpeakerTimelineView& view = reviewAnotherMeetingWithAVoiceprint();
    // Turns down the candidate from the analysis first, so that the match in the header is the one
    // from the comparison that follows.
    click(window, "不是");
    compareFromTheHeader();

    // The match stays in the header while the turn's own comparison is not taken.
    controller.setActionAdmission([](bool) { return false; });
    // This comparison starts from the turn's menu and not the header. Its sheet must not take the
    // match already on show for its own result.
    clickTurn(view, 0, Part::actions);
    choose("比对声纹…");
    click(window, "开始比对");
    EXPECT_TRUE(shows(window, "未能核验选段，请重试"));
    EXPECT_TRUE(isOpen("开始比对"));
    click(window, "取消");
    EXPECT_TRUE(hides(window, "开始比对"));

    // The match was the screen's: closing it forgets the match.
    ASSERT_TRUE(controller.suggestion());
    click(window, "完成");
    EXPECT_TRUE(waitUntil([&] { return !controller.suggestion(); }));
}

TEST_F(SpeakerScreensTest, AnEditKeepsTheTurnListInPlaceAndAnotherListStartsAtTheTop) {
    SpeakerTimelineView& view = openLongReview();
    click(window, "全部");
    QScrollBar& bar = *view.turnList().list()->verticalScrollBar();
    // The list can be scrolled only once it has been laid out and found longer than its viewport.
    ASSERT_TRUE(waitUntil([&] { return bar.maximum() > 0; }));
    bar.setValue(bar.maximum() / 2);
    const int place = bar.value();
    ASSERT_GT(place, 0);

    // The rename goes straight to the controller, so no click or focus change can move the list:
    // what is tested is the refresh after the edit.
    const auto& analysis = *controller.snapshot();
    ASSERT_EQ(app.run(controller.nameSlot(analysis.turns[1].speakerID, analysis.token, {}, "小林",
                                          controller.catalog()->revision, false)),
              SpeakerEditResult::done);
    EXPECT_TRUE(shows(window, "小林"));
    EXPECT_EQ(bar.value(), place);

    // At the very end it stays at the end.
    bar.setValue(bar.maximum());
    // The speaker's id is still good after the first rename, but the token is read again from the
    // current snapshot.
    ASSERT_EQ(app.run(controller.nameSlot(analysis.turns[1].speakerID, controller.snapshot()->token, {}, "老王",
                                          controller.catalog()->revision, false)),
              SpeakerEditResult::done);
    EXPECT_TRUE(shows(window, "老王"));
    // Without this, a list that had shrunk to nothing would also be at its end, with both values
    // 0.
    EXPECT_GT(bar.value(), place);
    EXPECT_EQ(bar.value(), bar.maximum());

    click(window, "当前说话人");
    // Another list has other rows, so the old scroll place means nothing in it.
    EXPECT_EQ(bar.value(), 0);
}

// One way of leaving the list before the edit: which turns it shows and how far it is scrolled.
struct PlaceCase {
    const char* name;
    bool allTurns;
    // How far above the end the list is left; none leaves it in the middle.
    std::optional<int> aboveTheEnd;

    // GoogleTest finds this by argument lookup and prints the case's name in a failure instead of
    // its bytes.
    friend void PrintTo(const PlaceCase& each, std::ostream* out) { *out << each.name; }
};

class SpeakerListPlaceTest : public SpeakerScreensTest, public testing::WithParamInterface<PlaceCase> {};

// A row near the top is clicked, the list is scrolled away from it, and the speaker is renamed from the header: the
// list stays where it was left, through the header's settling, and the clicked row stays current.
TEST_P(SpeakerListPlaceTest, AnEditFromTheHeaderKeepsTheListWhereTheUserLeftIt) {
    const auto [_, allTurns, aboveTheEnd] = GetParam();
    SpeakerTimelineView& view = openLongReview();
    if (allTurns)
        click(window, "全部");
    QListView& turns = *view.turnList().list();
    QScrollBar& bar = *turns.verticalScrollBar();
    // The list must be long enough for the case: 10 above the end needs a maximum over 52, which
    // leaves the bar beyond 42 and clear of the top.
    ASSERT_TRUE(waitUntil([&] { return bar.maximum() > aboveTheEnd.value_or(0) + 42; }));
    // Row 1 becomes current and is then scrolled away, so a refresh that scrolls to the current
    // row would show up as a changed place.
    clickAt(*turns.viewport(), turns.visualRect(turns.model()->index(1, 0)).center());
    ASSERT_EQ(turns.currentIndex().row(), 1);
    // With a maximum of 200 the cases leave the bar at 100 for the middle, 190 for ten above the
    // end and 200 for the end itself, where the distance is 0 and not missing.
    bar.setValue(aboveTheEnd ? bar.maximum() - *aboveTheEnd : bar.maximum() / 2);
    const int place = bar.value();
    ASSERT_GT(place, 0);

    click(window, "修改本场姓名或关联人物");
    fill(window, "本场姓名", "小林");
    click(window, "保存");
    EXPECT_TRUE(hides(window, "确认说话人"));
    EXPECT_TRUE(shows(window, "小林"));
    // The new name can change the header's layout after the sheet has gone, so the place is
    // compared once that is over.
    settle();
    EXPECT_EQ(bar.value(), place);
    EXPECT_EQ(turns.currentIndex().row(), 1);
}

// The empty prefix is allowed, and the last argument makes each case's name the end of its test's
// name.
INSTANTIATE_TEST_SUITE_P(, SpeakerListPlaceTest,
                         testing::Values(PlaceCase{"EverybodyInTheMiddle", true, std::nullopt},
                                         PlaceCase{"EverybodyNearTheEnd", true, 10},
                                         PlaceCase{"OneSpeakerAtTheEnd", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same correction in the full list or in one speaker's, made with the mouse or the keys.
struct CorrectionCase {
    const char* name;
    bool allTurns;
    bool keyboard;

    friend void PrintTo(const CorrectionCase& each, std::ostream* out) { *out << each.name; }
};

class SpeakerCorrectionTest : public SpeakerScreensTest, public testing::WithParamInterface<CorrectionCase> {};

// The low voice's last turn, chosen with the mouse or the keys, goes to the high voice. The list, disabled while the
// edit ran, has the focus again: on that turn where it is still listed, else on the one before.
TEST_P(SpeakerCorrectionTest, ACorrectedTurnThatIsCurrentKeepsTheListsFocus) {
    const auto [_, allTurns, keyboard] = GetParam();
    const Uuid high = controller.snapshot()->turns[1].speakerID;
    SpeakerTimelineView& view = openReview();
    QListView& turns = *view.turnList().list();
    if (allTurns)
        click(window, "全部");
    // The low voice's last turn is the third of the recording but the second of that speaker's own
    // list.
    const int row = allTurns ? 2 : 1;
    // The turn is remembered by its id, because after the correction its row may belong to another
    // turn or be gone.
    const Uuid turn = view.turnList().turnAt(row).id;
    if (keyboard) {
        tabTo(turns);
        // Without a current row the index gives -1, so this loop also works when the focus alone
        // has chosen nothing.
        while (turns.currentIndex().row() < row)
            press("Down");
        // A row starts on its listening control, and one step to the right is the correction.
        press("Right");
        ASSERT_EQ(view.turnList().focusedPart(), Part::correct);
        press("Return");
    } else {
        clickTurn(view, row, Part::correct);
    }
    ASSERT_EQ(turns.currentIndex().row(), row);
    EXPECT_TRUE(shows(window, "仅修改选中时段的本场标注"));
    pick(window, "改为", "说话人 2");
    // With the keys, Return in the sheet saves, without tabbing to the button.
    if (keyboard)
        press("Return");
    else
        click(window, "保存更正");
    EXPECT_TRUE(hides(window, "仅修改选中时段的本场标注"));
    const auto& corrected = controller.snapshot()->turns;
    EXPECT_EQ(std::ranges::find(corrected, turn, &SpeakerTurn::id)->speakerID, high);

    // Once the review is the active window again, as a window manager makes it.
    ASSERT_TRUE(waitUntil([&] {
        settle();
        return turns.hasFocus();
    }));
    if (allTurns) {
        // Every turn is listed here whoever speaks it, so the corrected one keeps its row and
        // stays current.
        EXPECT_EQ(view.turnList().rowCount(), 3);
        EXPECT_EQ(view.turnList().turnAt(turns.currentIndex().row()).id, turn);
    } else {
        // One speaker's list loses the turn: of rows 0 and 1 just row 0 is left, and it takes the
        // focus.
        EXPECT_EQ(view.turnList().rowCount(), 1);
        EXPECT_EQ(turns.currentIndex().row(), 0);
    }
    screenshot(window, fmt::format("speaker-correction-focus-{}", GetParam().name));
    // Space goes on with the row's control, and the review stays.
    press("Space");
    EXPECT_TRUE(shows(window, "保存更正"));
    EXPECT_TRUE(isOpen("本场说话人"));
}

INSTANTIATE_TEST_SUITE_P(, SpeakerCorrectionTest,
                         testing::Values(CorrectionCase{"OneSpeakerByMouse", false, false},
                                         CorrectionCase{"OneSpeakerByKeys", false, true},
                                         CorrectionCase{"EverybodyByMouse", true, false},
                                         CorrectionCase{"EverybodyByKeys", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a screen reader is told as the keys move in the turn list: the current row, with the control chosen in it.
TEST_F(SpeakerScreensTest, AScreenReaderHearsTheCurrentRowAndItsChosenControl) {
    SpeakerTimelineView& view = openReview();
    QListView& turns = *view.turnList().list();
    using Heard = std::vector<std::pair<std::string, std::string>>;
    Heard heard;
    // Its destructor takes the listener away even when an assertion leaves the test early. It is
    // declared after the list it guards and so goes first; otherwise the listener could write to a
    // vector that no longer exists.
    const struct Deaf {
        ~Deaf() { hearAssistiveTechnology({}); }
    } deafAtTheEnd;
    hearAssistiveTechnology([&](QAccessibleEvent& event) {
        // Focus events from other widgets are left out, so the record has just what is said of the
        // turn list.
        if (event.type() == QAccessible::Focus && event.object() == &turns)
            heard.emplace_back(event.accessibleInterface()->text(QAccessible::Name).toStdString(),
                               event.accessibleInterface()->text(QAccessible::Description).toStdString());
    });
    tabTo(turns);
    press("Down");
    // Drops what was heard on the way to the second row, so that the comparison starts with the
    // first Right.
    heard.clear();
    const std::string row = "00:14.00 – 00:16.00，2.0 秒";
    for (const char* key : {"Right", "Right", "Right", "Left"})
        press(key);
    // Four presses are heard as three events: the third Right is already on the last control,
    // changes nothing and says nothing.
    EXPECT_EQ(heard, (Heard{{row, "更正发言"}, {row, "发言操作"}, {row, "更正发言"}}));

    // Coming back into the list, the row is heard and not only the list.
    press("Shift+Tab");
    ASSERT_FALSE(turns.hasFocus());
    heard.clear();
    tabTo(turns);
    EXPECT_TRUE(waitUntil([&] { return !heard.empty(); }));
    // The row keeps its chosen control while the focus is elsewhere, and coming back is heard
    // once.
    EXPECT_EQ(heard, (Heard{{row, "更正发言"}}));
}

TEST_F(SpeakerScreensTest, TurnsAndPeopleAreChosenAndUsedFromTheKeyboard) {
    SpeakerTimelineView& view = openReview();
    QListView& turns = *view.turnList().list();
    tabTo(turns);
    press("Down");
    ASSERT_EQ(turns.currentIndex().row(), 1);
    const auto described = [&](QListView& list) {
        // The list's accessible children are its rows in order, so the current row number is also
        // the child's index.
        QAccessibleInterface* row = QAccessible::queryAccessibleInterface(&list)->child(list.currentIndex().row());
        return std::pair(row->text(QAccessible::Name).toStdString(), row->text(QAccessible::Description).toStdString());
    };
    using Described = std::pair<std::string, std::string>;
    EXPECT_EQ(described(turns), Described("00:14.00 – 00:16.00，2.0 秒", "试听选段"));
    press("Right");
    EXPECT_EQ(described(turns).second, "更正发言");
    screenshot(window, "speaker-turn-focus");
    press("Return");
    EXPECT_TRUE(shows(window, "仅修改选中时段的本场标注"));
    press("Escape");
    EXPECT_TRUE(hides(window, "仅修改选中时段的本场标注"));
    // The correction control was still chosen when the sheet closed, so one Right from there
    // reaches the row's menu.
    tabTo(turns);
    press("Right");
    EXPECT_EQ(described(turns).second, "发言操作");
    press("Space");
    EXPECT_EQ(menuEntries(), (std::vector<std::string>{"更正发言…", "(定位到此处)", "修改姓名或关联人物…"}));
    press("Escape");

    for (const char* name : {"甲", "乙", "丙"})
        ASSERT_EQ(app.run(controller.createPerson(name)), SpeakerEditResult::done);
    auto* sheet = new SpeakerPeopleSheet(&window, context);
    sheet->present();
    EXPECT_TRUE(shows(window, "说话人资料"));
    // The order of these names is not what is tested, so the first person is taken from the sheet
    // and not written down.
    const std::string first = sheet->active()->name;
    tabTo(*sheet->list());
    press("Down");
    EXPECT_NE(sheet->active()->name, first);
    screenshot(window, "speaker-people-focus");
    EXPECT_EQ(described(*sheet->list()), Described(sheet->active()->name, "已选中"));
    // Going back up returns to the same person, so the keys move through the list in order and the
    // details follow.
    press("Up");
    EXPECT_EQ(sheet->active()->name, first);
}

} // namespace
} // namespace orvane::test
