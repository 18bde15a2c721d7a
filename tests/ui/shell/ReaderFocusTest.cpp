/*
 * Checks which accessible elements report the keyboard focus as it moves between the recording
 * list, the search field and the transcript. The tests start from one recording whose transcript
 * is on screen, because the transcript has to be reachable by Tab.
 */
#include "support/local/TestTranscripts.h"
#include "support/ui/AccessibleWalk.h"
#include "support/ui/WindowTest.h"

namespace orvane::test {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

class ReaderFocusTest : public WindowTest {
protected:
    void openMeeting() {
        launch();
        // Four seconds of sound, which the two segments below cover without a gap.
        const Uuid id = app.addRecording("产品周会", tone(440, 4));
        publishTranscript(*app->session.library(), id,
                          {{"第一句，我们开始。", 0, 2, "speaker_1"}, {"第二句，预算再谈。", 2, 4, "speaker_2"}});
        app.run(app->browser.reveal(id));
        ASSERT_TRUE(shows(window(), "第二句，预算再谈。"));
    }

    auto focusReported() { return reportingFocus(window()); }
};

TEST_F(ReaderFocusTest, OnlyTheControlWithTheFocusReportsIt) {
    openMeeting();
    list().setFocus();
    // A focused list is reported twice over, by the list itself and by its current row.
    EXPECT_THAT(focusReported(), ElementsAre("所有录音", StartsWith("产品周会")));

    press("Ctrl+F");
    ASSERT_EQ(focusedName(), "搜索录音与转写");
    EXPECT_THAT(focusReported(), ElementsAre("搜索录音与转写"));
    press("Escape");
    EXPECT_THAT(focusReported(), ElementsAre("所有录音", StartsWith("产品周会")));

    // The transcript is a stop of its own, under its name.
    for (int presses = 0; focusedName() != "转写正文" && presses < 40; ++presses)
        press("Tab");
    // The loop also ends after 40 presses, so this tells arrival from giving up.
    ASSERT_EQ(focusedName(), "转写正文");
    EXPECT_THAT(focusReported(), ElementsAre("转写正文"));
}

} // namespace
} // namespace orvane::test
