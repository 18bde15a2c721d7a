/*
 * Drives the window of the running app and checks what the transcript pane shows for a recording.
 * A test launches, adds a recording, writes a transcript straight into the library and then
 * reveals the recording, or refreshes the list if it is already selected, because the pane shows
 * what such a read brings. From there it acts as a user would, by clicks, keys and queries, and
 * waits for text to appear or go. Tests that play sound create their sound server before the
 * launch and keep it until they end.
 */
#include "platform/database/DatabaseQueue.h"
#include "support/local/TestLiveTranscript.h"
#include "support/local/TestTranscripts.h"
#include "support/platform/PrivateSoundServer.h"
#include "support/ui/WindowTest.h"
#include "ui/transcript/TranscriptSentenceRow.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTextEdit>

#include <future>
#include <thread>

namespace orvane::test {
namespace {

class TranscriptJourney : public WindowTest {
protected:
    LocalLibrary& library() { return *app->session.library(); }

    void open(Uuid id) {
        app.run(app->browser.reveal(id));
        ASSERT_TRUE(waitUntil([&] { return app->playback.available(); }));
    }

    // A sentence a second; every fiftieth speaks of the budget.
    void openMeeting(int sentences) {
        launch();
        // The sound is as long as the transcript, one second a sentence, so that a time taken from
        // a line can be sought and played.
        const Uuid id = app.addRecording("产品周会", tone(440, sentences, {8000, 1}));
        std::vector<TranscriptLine> lines;
        // Of 120 sentences, numbers 3, 53 and 103 speak of the budget; of four, number 3 alone.
        // Even sentences belong to speaker_1 and odd ones to speaker_2.
        for (int n = 0; n < sentences; ++n)
            lines.push_back({fmt::format("第{}句，{}", n, n % 50 == 3 ? "预算还要再谈。" : "我们看下一项。"), n, n + 1,
                             fmt::format("speaker_{}", n % 2 + 1)});
        // Markup and an unbroken run of 200 letters go through the pane in each test that opens
        // the meeting. This needs at least two sentences.
        lines[1].text += "<b>这一句很长</b>，" + std::string(200, 'x');
        publishTranscript(library(), id, lines);
        open(id);
    }

    // Looks the sentence up again on each try, so a row that comes into being late still counts.
    // The cast relies on the text edit being a direct child of its row.
    bool marks(const UiText& sentence) {
        return waitUntil([&] {
            auto* text = findNow<QTextEdit>(window(), sentence);
            return text && static_cast<TranscriptSentenceRow*>(text->parentWidget())->isPlaying();
        });
    }

    // The seek alone moves the position there; what plays is heard on, or has played out.
    bool playsFrom(double time) {
        return waitUntil([&] {
            const auto& playback = app->playback.snapshot();
            return isOneOf(playback.status, PlaybackStatus::playing, PlaybackStatus::ended) &&
                   playback.position >= time;
        });
    }

    QScrollBar& scrollBar() { return *find<QAbstractScrollArea>(window(), "转写正文").verticalScrollBar(); }
};

TEST_F(TranscriptJourney, HitsAreCountedAndSteppedThroughAndTextIsCopied) {
    openMeeting(120);
    find(window(), "第0句，我们看下一项。").setFocus();
    // Selecting everything stays within the focused sentence: the clipboard gets that one and not
    // the other 119.
    press("Ctrl+A");
    press("Ctrl+C");
    EXPECT_EQ(QApplication::clipboard()->text(), "第0句，我们看下一项。");

    // No sentence has blanks around the word, so three matches mean that the blanks of the query
    // do not count.
    app->browser.setQuery(" 预算 ");
    EXPECT_TRUE(shows(window(), "正文匹配 1 / 3"));
    screenshots("transcript-search");
    // Stepping back from the first match wraps to the third, sentence 103. The two steps forward
    // then wrap to sentence 3 and go on to 53, far enough away that 103 leaves the view.
    click(window(), "上一处");
    EXPECT_TRUE(shows(window(), "正文匹配 3 / 3"));
    EXPECT_TRUE(shows(window(), "第103句"));
    press("Ctrl+G");
    press("Ctrl+G");
    EXPECT_TRUE(shows(window(), "第53句"));
    EXPECT_TRUE(hides(window(), "第103句"));

    app->browser.setQuery("");
    EXPECT_TRUE(hides(window(), "正文匹配"));
    scrollBar().triggerAction(QScrollBar::SliderToMaximum);
    EXPECT_TRUE(shows(window(), "第119句"));
}

// The list keeps the transcripts outlined: the one selected is read on a worker, and until then the pane stays.
TEST_F(TranscriptJourney, ARecordingSelectedShowsItsTranscriptOnceItIsReadAndThePaneStaysUntilThen) {
    launch();
    const Uuid first = app.addRecording("产品周会", tone(440, 2));
    const Uuid second = app.addRecording("客户访谈", tone(440, 2));
    publishTranscript(library(), first, {{"周会的第一句", 0, 1}});
    publishTranscript(library(), second, {{"访谈的第一句", 0, 1}});
    app.run(app->browser.reveal(first));
    ASSERT_TRUE(shows(window(), "周会的第一句"));

    std::promise<void> held, release;
    // The write occupies the database until it is released, so the read of the second transcript
    // has to wait. The limit of 30 seconds keeps a failing test from hanging. The promises are
    // declared before the thread, which joins when it is destroyed and so ends before they do.
    std::jthread writer([&, released = release.get_future()] {
        library().database().write([&](SQLiteDatabase&) {
            held.set_value();
            released.wait_for(std::chrono::seconds(30));
        });
    });
    // Without this wait the click could come before the write has begun, and the new transcript
    // might be read at once.
    held.get_future().wait();
    clickRow("客户访谈");
    settle();
    EXPECT_EQ(app->browser.selectedID(), second);
    EXPECT_TRUE(shows(window(), "周会的第一句"));
    // A transcript still being read must not pass for one without words.
    EXPECT_TRUE(hides(window(), "未识别到文字"));
    release.set_value();
    EXPECT_TRUE(shows(window(), "访谈的第一句"));
    EXPECT_TRUE(hides(window(), "周会的第一句"));

    // A sentence corrected in the library shows at once, as the list's read keeps the selected one whole.
    publishTranscript(library(), second, {{"访谈改过的一句", 0, 1}});
    app.run(app->browser.refresh());
    EXPECT_TRUE(shows(window(), "访谈改过的一句"));
}

TEST_F(TranscriptJourney, ATimePlaysFromThereAndTheMarkFollowsUntilTheUserScrolls) {
    PrivateSoundServer server;
    openMeeting(120);
    click(window(), "从 00:03 播放");
    ASSERT_TRUE(waitUntil([&] { return app->playback.snapshot().status == PlaybackStatus::playing; }));
    EXPECT_GE(app->playback.snapshot().position, 3);
    // Second 60 is far below sentence 3, where playing began, so sentence 62 comes into sight
    // because the list follows the position.
    app->playback.seek(60, true);
    EXPECT_TRUE(shows(window(), "第62句"));

    // Paused, the position stands still, and what moves from here on is due to the scroll and the
    // seek.
    app->playback.toggle();
    ASSERT_TRUE(waitUntil([&] { return app->playback.snapshot().status == PlaybackStatus::paused; }));
    scrollBar().triggerAction(QScrollBar::SliderToMinimum);
    // The middle of sentence 90, which lasts from 90 to 91. The user has scrolled to the top, so
    // the list must stay at sentence 0 until the button leads back to the mark.
    app->playback.seek(90.5);
    ASSERT_TRUE(waitUntil([&] { return app->playback.snapshot().position > 90; }));
    EXPECT_TRUE(shows(window(), "第0句"));
    click(window(), "回到播放处");
    EXPECT_TRUE(marks("第90句，我们看下一项。"));
    screenshot(window(), "transcript-playing");
}

TEST_F(TranscriptJourney, ASpeakerIsNamedForGood) {
    openMeeting(4);
    click(window(), "说话人 2");
    EXPECT_TRUE(shows(openSheet(), "标签「speaker_2」"));
    // A name of 2000 letters is refused. The sheet stays open, so the next name can be filled in
    // without opening it again.
    fill(window(), "名称", std::string(2000, 'x'));
    click(window(), "保存");
    EXPECT_TRUE(shows(openSheet(), "名称保存失败，草稿保留"));
    fill(window(), "名称", " 王芳 ");
    screenshot(window(), "transcript-naming");
    click(window(), "保存");
    EXPECT_TRUE(hides(window(), "命名说话人"));
    EXPECT_FALSE(app.facts().providerSpeakerNamesLocked);

    // A second launch has to get the name from what was stored. It was typed with blanks around it
    // and is looked for without them.
    launch();
    clickRow("产品周会");
    find(window(), "王芳");
    EXPECT_TRUE(hides(window(), "说话人 2"));

    // A match across two sentences shows running text, with the labels and the times beside it.
    app->browser.setQuery("下一项。\n第3句");
    // The match starts in sentence 2 and ends in sentence 3, so the time to find is 00:02, where
    // sentence 2 begins.
    click(window(), "可定位的时间点");
    find(window(), "从 00:02 播放");
    screenshot(window(), "transcript-blocks");
    click(window(), "未命名 (speaker_1)");
    EXPECT_TRUE(shows(openSheet(), "标签「speaker_1」"));
}

// Live text that skipped what its recognizer could not keep up with keeps its times, and shows where it has none.
TEST_F(TranscriptJourney, ALiveTranscriptThatSkippedKeepsItsTimesAndShowsWhatItSkipped) {
    PrivateSoundServer server;
    launch();
    const Uuid id = recordCapture(app->session.library(), tone(440, 4)).id;
    saveLiveTranscript(library(), id, {{"跳过之前", 0, 1}, {"跳过之后", 2.5, 3.5}}, std::nullopt,
                       {{1, 1.5}, {1.6, 2.5}});
    open(id);
    // No gap reason was saved, so the skipped spans alone bring up this notice.
    EXPECT_TRUE(shows(window(), "实时转写有中断"));
    EXPECT_TRUE(shows(window(), "00:01–00:02 无实时转写"));
    // In whole seconds the span from 1 to 1.5 would read as no time at all. The line expected
    // above covers 1.6 to 2.5.
    EXPECT_FALSE(visibleText(window()).contains("00:01–00:01")) << visibleText(window());
    screenshot(window(), "transcript-live-skipped");
    click(window(), "从 00:02 播放");
    // The button says 00:02, but the sentence starts at 2.5: the seek goes to the exact time, not
    // to the rounded label.
    EXPECT_TRUE(playsFrom(2.5));
}

TEST_F(TranscriptJourney, ASavedLiveTranscriptSeeksAndStandsBesideALaterOne) {
    PrivateSoundServer server;
    launch();
    const Uuid id = recordCapture(app->session.library(), tone(440, 4)).id;
    open(id);
    EXPECT_TRUE(shows(window(), "暂无转写"));
    find(window(), "开始录后转写");
    screenshot(window(), "transcript-empty");

    saveLiveTranscript(library(), id, {{"现场第一句", 0, 1}, {"现场第二句", 2, 3.5}});
    app.run(app->browser.refresh());
    click(window(), "从 00:02 播放");
    EXPECT_TRUE(playsFrom(2));

    // Saved again without sentences and with a network gap: the live side then reports the
    // interruption and no text, while the transcript published after it is the one shown first.
    saveLiveTranscript(library(), id, {}, RealtimeGapReason::network);
    publishTranscript(library(), id, {{"录后的一句", 0, 1}});
    app.run(app->browser.refresh());
    EXPECT_TRUE(shows(window(), "录后的一句"));
    EXPECT_TRUE(hides(window(), "现场第一句"));
    app->browser.setQuery("现场");
    EXPECT_TRUE(shows(window(), "实时转写有中断"));
    EXPECT_TRUE(shows(window(), "未识别到文字"));
    screenshot(window(), "transcript-live");
    click(window(), "录后稿");
    EXPECT_TRUE(shows(window(), "录后的一句"));
}

} // namespace
} // namespace orvane::test
