#include "local/library/LocalLibrary.h"
#include "local/post/ProviderSpeakerNamesStore.h"
#include "platform/database/DatabaseQueue.h"
#include "support/app/TestApp.h"
#include "support/local/TestTranscripts.h"

namespace orvane::test {

namespace {

using testing::ElementsAre;
using testing::SizeIs;

TEST(ListedPostTranscripts, TheListFollowsThePublishedTextAndItsNames) {
    TestApp app;
    const auto meeting = app.addRecording("会议");
    const auto damaged = app.addRecording("损坏");
    const auto& library = *app->session.library();
    const auto sql = [&](std::string_view statement, const SQLiteValues& values = {}) {
        library.database().write([&](SQLiteDatabase& db) { db.run(statement, values); });
    };
    const auto listed = [&] {
        app.run(app->browser.refresh());
        return app->browser.visibleItems().at(app->browser.visibleIndexOf(meeting).value());
    };
    EXPECT_FALSE(listed()->hasTranscript());

    const auto published = publishChunks(library, meeting, {{{"季度预算", 0, 1, "1"}}, {{"散会"}}});
    sql("UPDATE post_chunks SET result='{' WHERE job_id=?",
        {publishTranscript(library, damaged, {{"预算"}}).scope().publishedJobID});
    const auto item = listed();
    EXPECT_EQ(item->recording.postTranscript, published.documents());
    // The list holds every recording's transcript once: the item's text is the very text of its publication.
    EXPECT_EQ(item->recording.postTranscript.data(), item->providerSpeakerPresentation->publication.documents().data());
    EXPECT_EQ(listed(), item);
    EXPECT_THAT(app.visibleTitles(), SizeIs(2));
    app->browser.setQuery("预算");
    app.run(app->browser.searched());
    EXPECT_THAT(app.visibleTitles(), ElementsAre("会议"));

    const auto& names = item->providerSpeakerPresentation.value().names.value();
    ProviderSpeakerNamesStore(library).save(
        {.scope = published.scope(), .key = names.targets.at(0).id, .name = "张三"});
    EXPECT_EQ(listed()->providerSpeakerPresentation->names->aliases.at(0).name, "张三");

    sql("DELETE FROM post_chunks WHERE start_frame>0");
    EXPECT_THAT(listed()->recording.postTranscript, SizeIs(1));
    publishTranscript(library, meeting, {{"新的预算"}});
    EXPECT_EQ(listed()->recording.postTranscript.at(0).fullText, "新的预算");
}

} // namespace

} // namespace orvane::test
