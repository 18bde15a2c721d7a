/*
 * Checks the view that lists a summary's facts with the quotes they rest on. The fixture ties
 * three facts to one source unit, and playAt() presents the current state with a playback
 * position, which decides the quote that unfolds. Clicks come back through two callbacks that
 * record the quotes sought and the marks asked for. The view changes no mark by itself: a test
 * edits the state and presents it again to see the result. The last test checks the side label
 * layout on its own.
 */
#include "ui/summary/SummaryFactsView.h"

#include "support/ui/AccessibleWalk.h"
#include "support/ui/UiTest.h"
#include "ui/kit/Kit.h"
#include "ui/summary/SideLabelLayout.h"

#include <QAccessible>

namespace orvane::test {
namespace {

using enum SummaryItemKind;

class SummaryFactsViewTest : public UiTest {
protected:
    SummaryFactsViewTest() {
        auto item = std::make_shared<LibraryItem>(LocalRecording{});
        // The sentence has the same text and times as the unit's first timed passage, which is how
        // a quote at 00:05 can be given its speaker.
        item->recording.postTranscript = {
            {.sentences = {{.text = "读书会定在周六举行。", .start = 5, .end = 9, .providerSpeakerID = "speaker_2"}}}};
        state = {.item = item, .playerAvailable = true};

        // The unit has three sentences but times for two. The last numbers of each entry are byte
        // offsets: ten characters of three UTF-8 bytes each give 0 to 30, then 30 to 60.
        const SummaryManifest manifest{
            .recordingID = recordingID,
            .units = {{.id = "u1",
                       .text = "读书会定在周六举行。小林周五前准备书单。场地再议。",
                       .seek = {{"读书会定在周六举行。", 5, 9, 0, 30}, {"小林周五前准备书单。", 65, 70, 30, 60}}}}};
        // The first two facts quote different parts of the same sentence, so both are heard at
        // 00:05. The third has a quote with a time, one from the sentence without a time, and one,
        // 书, that occurs twice in the unit. The tags in the first text must appear as written.
        view = new SummaryFactsView(
            manifest,
            {{"a", overview, "<b>讨论</b>了读书会的安排", {}, {}, {{"u1", "读书会定在"}}},
             {"b", overview, "时间是周六", {}, {}, {{"u1", "周六举行"}}},
             {"c", todo, "准备书单", "小林", "周五", {{"u1", "小林周五前准备书单"}, {"u1", "场地再议"}, {"u1", "书"}}}},
            {[this](const SummaryReference& reference) { sought.push_back(reference.quote); },
             [this](const SummaryFact& fact, bool done) { marks.emplace_back(fact.id, done); }});
        window.setLayout(column(0, {scrolled(column(0, {view, stretch}, padding(24)))}));
        window.resize(700, 460);
        playAt(0, PlaybackStatus::ready);
        showWindow(window);
    }

    // Changes to state reach the view through the next call. Settling here lets the checks that
    // follow see the finished layout.
    void playAt(double position, PlaybackStatus status = PlaybackStatus::playing) {
        view->present(state, {.recordingID = recordingID, .duration = 100, .position = position, .status = status});
        settle();
    }
    bool isShown(const char* text) { return findNow(window, text) != nullptr; }

    const Uuid recordingID = Uuid::random();
    SummaryReading::State state;
    std::vector<std::string> sought;
    std::vector<std::pair<std::string, bool>> marks;
    QWidget window;
    SummaryFactsView* view;
};

TEST_F(SummaryFactsViewTest, QuotesUnfoldWithTheirTimeAndContext) {
    EXPECT_TRUE(shows(window, "<b>讨论</b>"));
    EXPECT_TRUE(shows(window, "小林  ·  周五"));
    // No fact here is a decision, so that heading must be absent.
    EXPECT_FALSE(isShown("关键决定"));
    for (const char* heading : {"概述", "待办"}) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&find(window, heading));
        ASSERT_TRUE(accessible);
        EXPECT_EQ(accessible->role(), QAccessible::Heading);
        EXPECT_EQ(accessible->text(QAccessible::Name), heading);
    }
    // The third fact's quotes are still folded, so their time is not on show yet.
    EXPECT_FALSE(isShown("01:05"));
    // Both items are heard at 00:05; a reader tells their buttons apart by the item.
    EXPECT_TRUE(isShown("从 00:05 播放出处：<b>讨论</b>了读书会的安排"));
    EXPECT_TRUE(isShown("从 00:05 播放出处：时间是周六"));

    click(window, "查看出处：准备书单");
    // The untimed quote and the ambiguous one each say why they cannot be played.
    EXPECT_TRUE(shows(window, "未定时"));
    EXPECT_TRUE(shows(window, "多处出现")) << "读书会、书单";
    click(window, "从 01:05 播放出处：准备书单");
    EXPECT_EQ(sought, std::vector<std::string>{"小林周五前准备书单"});
    playAt(5);
    EXPECT_TRUE(shows(window, "说话人 2"));
    screenshot(window, "summary-facts");
    click(window, "上下文");
    EXPECT_TRUE(shows(window, "读书会定在周六举行。小林周五前"));
}

TEST_F(SummaryFactsViewTest, TheQuoteBeingHeardUnfoldsUnlessItWasHidden) {
    // A paused position counts as well. Both of the first two facts fit 00:05, but just the first
    // one unfolds.
    playAt(5, PlaybackStatus::paused);
    EXPECT_TRUE(isShown("读书会定在"));
    EXPECT_FALSE(isShown("周六举行"));
    click(window, "收起出处：<b>讨论</b>了读书会的安排");
    playAt(6);
    EXPECT_FALSE(isShown("读书会定在"));
    // Position 9 is the sentence's end and already outside it. Leaving and coming back forgets
    // that the quote was hidden, while moving from 5 to 6 did not.
    playAt(9);
    playAt(6);
    EXPECT_TRUE(isShown("读书会定在"));

    // Playing from the second fact makes its quote the one that unfolds, although the first
    // matches the same time.
    click(window, "从 00:05 播放出处：时间是周六");
    playAt(5);
    EXPECT_TRUE(isShown("周六举行"));
    EXPECT_FALSE(isShown("读书会定在"));
    // The position is still inside the sentence, but playback that has ended unfolds nothing.
    playAt(6, PlaybackStatus::ended);
    EXPECT_FALSE(isShown("周六举行"));
}

TEST_F(SummaryFactsViewTest, AQuoteThatTheProviderDidNotAttributeNamesTheAnalysedSpeaker) {
    const std::string fingerprint(64, 'f');
    const Uuid speaker = Uuid::random();
    auto item = std::make_shared<LibraryItem>(LocalRecording{.id = recordingID});
    // No provider speaker this time, so a name can come only from the analysis.
    item->recording.postTranscript = {{.sentences = {{.text = "读书会定在周六举行。", .start = 5, .end = 9}}}};
    item->providerSpeakerPresentation =
        ProviderSpeakerPresentation{.publication = {{.recordingID = recordingID, .fingerprint = fingerprint},
                                                    item->recording.postTranscript.chunks()}};
    // The snapshot carries the same recording and fingerprint as the publication above. At 16,000
    // frames a second its turn runs from 4 to 10 seconds and so covers the sentence from 5 to 9.
    const SpeakerAnalysisSnapshot analysis{
        .token = {.source = SpeakerSource(recordingID, fingerprint, AudioMetadata(16'000, 1, 16'000 * 60))},
        .turns = {{.id = Uuid::random(), .speakerID = speaker, .startFrame = 4 * 16'000, .endFrame = 10 * 16'000}},
        .slots = {{.id = speaker, .name = "小林"}}};
    state.item = item;
    playAt(5);
    EXPECT_FALSE(isShown("小林"));

    state.roster = std::make_shared<const MeetingSpeakers>(*MeetingSpeakers::of(analysis, recordingID));
    playAt(5);
    EXPECT_TRUE(shows(window, "小林"));
}

TEST_F(SummaryFactsViewTest, NothingPlaysFromAnotherRecordingOrAnOldSource) {
    // Position 6 would unfold a quote if the recording were the right one.
    view->present(state, {.recordingID = Uuid::random(), .position = 6, .status = PlaybackStatus::playing});
    EXPECT_FALSE(find(window, "00:05").isEnabled());
    EXPECT_FALSE(isShown("读书会定在"));

    // A stale source keeps its quotes readable but drops their times and speakers.
    state.stale = true;
    playAt(6);
    click(window, "查看出处：<b>讨论</b>了读书会的安排");
    EXPECT_TRUE(shows(window, "旧来源"));
    EXPECT_FALSE(isShown("00:05"));
    EXPECT_FALSE(isShown("说话人 2"));
}

TEST_F(SummaryFactsViewTest, ABoxIsTickedOnlyOnceTheMarkIsStoredWhoeverTicksIt) {
    auto& box = find<QCheckBox>(window, "准备书单");
    // Aims at the left end of the box, where the tick is drawn.
    clickAt(box, {8, box.height() / 2});
    EXPECT_FALSE(box.isChecked());
    // A screen reader's toggle asks for the same mark, and shows no more than the click.
    toggleAsReader(box);
    EXPECT_FALSE(box.isChecked());
    // Stands for the mark having been stored; the tick follows from this and not from the clicks
    // above.
    state.done = {"c"};
    playAt(0);
    EXPECT_TRUE(box.isChecked());
    toggleAsReader(box);
    EXPECT_TRUE(box.isChecked());
    clickAt(find<Label>(window, "准备书单"), {4, 4});
    state.todosEnabled = false;
    playAt(0);
    // With to-dos disabled this click adds no mark, so four are expected: two to set and two to
    // clear.
    clickAt(find<Label>(window, "准备书单"), {4, 4});
    EXPECT_EQ(marks, (decltype(marks){{"c", true}, {"c", true}, {"c", false}, {"c", false}}));
}

TEST_F(SummaryFactsViewTest, ASideLabelMovesBelowWhenItWouldTakeTooMuch) {
    QWidget host;
    auto* label = new QWidget;
    auto* content = new Label("正文");
    label->setFixedSize(72, 10);
    auto* layout = new SideLabelLayout(&host, SideLabelLayout::Side::trailing, label, content, 16, 6);
    showWindow(host);
    layout->setGeometry({0, 0, 200, 100});
    // 200 - 72 leaves the label at 128, and the gap of 16 leaves 112 for the content. One pixel
    // less in width puts the label below, 6 under the content.
    EXPECT_EQ(label->x(), 128);
    EXPECT_EQ(content->width(), 112);
    layout->setGeometry({0, 0, 199, 100});
    EXPECT_EQ(label->pos(), QPoint(0, content->height() + 6));
    label->hide();
    layout->setGeometry({0, 0, 200, 100});
    // A hidden label takes neither width nor gap.
    EXPECT_EQ(content->width(), 200);
}

} // namespace
} // namespace orvane::test
