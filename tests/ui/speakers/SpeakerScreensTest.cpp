#include "app/Preferences.h"
#include "support/app/TestApp.h"
#include "support/local/PitchSpeakerBackend.h"
#include "support/local/TestLibrary.h"
#include "support/ui/UiTest.h"
#include "ui/kit/Kit.h"
#include "ui/speakers/SpeakerPeopleSheet.h"
#include "ui/speakers/SpeakerSheets.h"
#include "ui/speakers/SpeakerTimelineView.h"
#include "ui/speakers/SpeakerTurnList.h"

#include <QListView>

namespace orvane::test {
namespace {

using Part = SpeakerTurnList::Part;

// The speaker screens over a real controller, bound to a real library and the pitch model, which hears two voices
// in the recording: a low one that speaks twice and a high one that speaks once between.
class SpeakerScreensTest : public UiTest {
protected:
    SpeakerScreensTest() {
        EXPECT_TRUE(app.run(
            controller.bind({.library = library.shared(),
                             .store = std::make_shared<SpeakerStore>(library.shared()),
                             .standard = {.digest = PitchSpeakerBackend::digest,
                                          .ready = [] { return true; },
                                          .makeBackend = [] { return std::make_unique<PitchSpeakerBackend>(); }},
                             .domain = Uuid::random()})));
        app.run(controller.select(recording.id));
        app.run(controller.analyze(recording.id));
        EXPECT_EQ(controller.notice(), std::nullopt);
        app->activity.update([](ActivityFacts& facts) { facts.standardSpeakerModel.ready = true; });
        window.resize(1000, 720);
        showWindow(window);
    }
    ~SpeakerScreensTest() override {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != &window && top->isVisible())
                top->close();
        settle();
        app.services.executor->drain();
    }

    SpeakerTimelineView& openReview() {
        auto* view = new SpeakerTimelineView(&window, context, recording.id);
        view->present();
        EXPECT_TRUE(shows(window, "本场说话人"));
        return *view;
    }
    // Clicks a control of a row of the turn list.
    void clickTurn(SpeakerTimelineView& view, int row, Part part) {
        clickAt(*view.turnList().list()->viewport(), view.turnList().partRect(row, part).center());
    }
    bool isOpen(const char* title) { return findNow(window, title) != nullptr; }

    TestApp app;
    TestLibrary library;
    const LocalRecording recording = library.add("会议", conversation({{300, 7}, {900, 7}, {300, 2}}));
    SpeakerController controller{app.services.executor};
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
    EXPECT_TRUE(shows(window, "2 段 · 00:09"));
    EXPECT_TRUE(shows(window, "1 段 · 00:07"));
    EXPECT_TRUE(shows(window, "未关联人物"));
    EXPECT_EQ(view.turnList().rowCount(), 2);
    EXPECT_TRUE(shows(window, "2 段"));
    screenshot(window, "speaker-review");

    click(window, "全部");
    EXPECT_EQ(view.turnList().rowCount(), 3);
    EXPECT_TRUE(shows(window, "3 段"));
    click(window, "说话人 2");
    EXPECT_EQ(view.turnList().rowCount(), 1);
    EXPECT_EQ(view.activeSpeaker(), controller.snapshot()->turns[1].speakerID);
}

TEST_F(SpeakerScreensTest, ANamingSheetClosesOnlyWhenTheNameIsSaved) {
    openReview();
    click(window, "修改本场姓名或关联人物");
    EXPECT_TRUE(shows(window, "确认说话人"));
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
    app.run(controller.select(std::nullopt));
    click(window, "保存");
    settle();
    EXPECT_TRUE(isOpen("确认说话人"));
}

TEST_F(SpeakerScreensTest, ASpeakersOnlyTurnGoesWholeOnlyToAnotherSpeaker) {
    SpeakerTimelineView& view = openReview();
    click(window, "说话人 2");
    clickTurn(view, 0, Part::correct);
    EXPECT_TRUE(shows(window, "这是唯一一段发言。请先选出要分给新说话人的部分，或改为已有说话人。"));
    EXPECT_FALSE(find<QAbstractButton>(window, "保存更正").isEnabled());
    screenshot(window, "speaker-correction");
    pick(window, "改为", "说话人 1");
    EXPECT_TRUE(shows(window, "仅修改选中时段的本场标注，不更改录音、转写文字或声纹。"));
    click(window, "保存更正");
    EXPECT_TRUE(hides(window, "更正发言"));
    EXPECT_TRUE(shows(window, "1 人"));
    EXPECT_EQ(controller.snapshot()->turns.size(), 3u);
}

TEST_F(SpeakerScreensTest, MergingGivesEveryTurnToTheTargetAndSelectsIt) {
    SpeakerTimelineView& view = openReview();
    const Uuid low = controller.snapshot()->turns[0].speakerID;
    const Uuid high = controller.snapshot()->turns[1].speakerID;
    click(window, "合并到");
    EXPECT_EQ(menuEntries(), std::vector<std::string>{"说话人 2"});
    choose("说话人 2");
    EXPECT_TRUE(shows(window, "「说话人 1」的全部 2 段发言将归入「说话人 2」，保留目标的姓名和关联。"));
    click(window, "合并");
    EXPECT_TRUE(shows(window, "1 人"));
    EXPECT_EQ(view.activeSpeaker(), high);
    EXPECT_EQ(controller.snapshot()->slot(low), nullptr);
    EXPECT_EQ(view.turnList().rowCount(), 3);
}

} // namespace
} // namespace orvane::test
