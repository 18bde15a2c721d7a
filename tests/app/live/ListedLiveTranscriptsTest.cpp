#include "local/library/LocalLibrary.h"
#include "local/live/RealtimeDocuments.h"
#include "support/app/TestApp.h"
#include "support/local/TestLiveTranscript.h"

namespace orvane::test {

namespace {

using testing::ElementsAre;
using testing::Pair;

struct ListedLiveTranscripts : testing::Test {
    TestApp app;
    LibraryBrowser& browser = app->browser;
    const LocalLibrary& library = *app->session.library();
    const Uuid meeting = app.addRecording("会议");
    const Uuid other = app.addRecording("其他");

    LibraryItemPtr listed(const Uuid& id) { return browser.items().at(browser.visibleIndexOf(id).value()); }
    LibraryItemPtr refreshed(const Uuid& id) {
        app.run(browser.refresh());
        return listed(id);
    }
    // Selects `id` and waits until its live transcripts have been read.
    LibraryItemPtr selected(const Uuid& id) {
        browser.select(id);
        app.run(app->liveTranscripts.settled());
        return listed(id);
    }
};

// What the list keeps of live transcripts that are not shown: every document, without its sentences.
void expectOutlined(const LibraryItem& item, const std::vector<RealtimeDocument>& saved) {
    ASSERT_TRUE(item.liveOutline);
    EXPECT_TRUE(item.hasTranscript());
    EXPECT_FALSE(item.transcriptRead());
    const auto& documents = item.recording.realtimeTranscript;
    ASSERT_EQ(documents.size(), saved.size());
    for (std::size_t index = 0; index < documents.size(); ++index) {
        EXPECT_EQ(documents[index].origin, saved[index].origin);
        EXPECT_EQ(documents[index].gap, saved[index].gap);
        EXPECT_EQ(documents[index].sourceBinding, saved[index].sourceBinding);
        EXPECT_TRUE(documents[index].sentences.empty());
    }
}

TEST_F(ListedLiveTranscripts, OnlyTheSelectedRecordingHoldsItsSentencesAndTheSearchFindsThoseOfTheOthers) {
    const std::vector saved{saveLiveTranscript(library, meeting, {{"开场"}, {"季度预算批准了"}}),
                            saveLiveTranscript(library, meeting, {{"再说一次预算"}}, RealtimeGapReason::network)};
    const std::vector otherSaved{saveLiveTranscript(library, other, {{"别的"}})};
    expectOutlined(*refreshed(meeting), saved);
    expectOutlined(*listed(other), otherSaved);

    // Words that only a live transcript holds are found in the library, with the text around the first of them.
    browser.setQuery("预算");
    app.run(browser.searched());
    EXPECT_THAT(app.visibleTitles(), ElementsAre("会议"));
    EXPECT_THAT(browser.found()->excerpts, ElementsAre(Pair(meeting, "季度预算批准了")));
    browser.setQuery({});
    app.run(browser.searched());

    // The selected one is read whole and keeps it through the list's reads; the one selected before gives it back.
    auto item = selected(meeting);
    EXPECT_EQ(item->recording.realtimeTranscript, saved);
    EXPECT_TRUE(item->transcriptRead());
    EXPECT_EQ(refreshed(meeting)->recording.realtimeTranscript, saved);
    EXPECT_EQ(selected(other)->recording.realtimeTranscript, otherSaved);
    expectOutlined(*listed(meeting), saved);

    // What the live flow gives a recording that is not shown is outlined at once; the one shown keeps it whole.
    const auto later = saveLiveTranscript(library, meeting, {{"散会"}});
    ASSERT_TRUE(browser.replaceRealtime(meeting, realtimeDocuments(library, meeting)));
    expectOutlined(*listed(meeting), {saved[0], saved[1], later});
    const auto more = saveLiveTranscript(library, other, {{"还有"}});
    ASSERT_TRUE(browser.replaceRealtime(other, realtimeDocuments(library, other)));
    EXPECT_EQ(listed(other)->recording.realtimeTranscript, std::vector({otherSaved[0], more}));
}

} // namespace

} // namespace orvane::test
