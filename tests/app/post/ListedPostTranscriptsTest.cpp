/*
 * Checks how much of a published transcript the library list holds: the selected recording has its
 * whole text, another keeps an outline of chunks without text. Transcripts are written straight to
 * the library, so a refresh has to bring them to the list, and a selection has to settle before
 * its text can be compared. The tests also change rows behind the app and remove a recording
 * during a read, to see that the list follows the library and brings nothing back.
 */
#include "local/library/LocalLibrary.h"
#include "local/post/ProviderSpeakerNamesStore.h"
#include "platform/database/DatabaseQueue.h"
#include "support/app/TestApp.h"
#include "support/local/TestTranscripts.h"

#include <thread>

namespace orvane::test {

namespace {

using testing::ElementsAre;
using testing::SizeIs;

struct ListedPostTranscripts : testing::Test {
    TestApp app;
    LibraryBrowser& browser = app->browser;
    const LocalLibrary& library = *app->session.library();
    const Uuid meeting = app.addRecording("会议");
    const Uuid other = app.addRecording("其他");

    // value() throws for a recording that is not visible, so a test ends there instead of reading
    // another item. The pointer is to the item listed now; a refresh or a selection can put
    // another in its place.
    LibraryItemPtr listed(const Uuid& id) { return browser.items().at(browser.visibleIndexOf(id).value()); }
    LibraryItemPtr refreshed(const Uuid& id) {
        app.run(browser.refresh());
        return listed(id);
    }
    // Selects `id` and waits until its transcript has been read.
    LibraryItemPtr selected(const Uuid& id) {
        browser.select(id);
        app.run(app->postTranscripts.settled());
        return listed(id);
    }
};

// What the list keeps of a transcript that is not shown.
void expectOutlined(const LibraryItem& item, const ProviderPostPublication& published) {
    ASSERT_TRUE(item.postOutline);
    EXPECT_TRUE(item.hasTranscript());
    const auto& chunks = item.recording.postTranscript;
    ASSERT_EQ(chunks.size(), published.documents().size());
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        EXPECT_EQ(chunks[index].origin, published.documents()[index].origin);
        EXPECT_EQ(chunks[index].coverage, published.documents()[index].coverage);
        EXPECT_TRUE(chunks[index].fullText.empty() && chunks[index].sentences.empty());
    }
    // Compares addresses, not contents: the item and its speaker presentation must share one array
    // of chunks, or each outline would be held twice.
    EXPECT_EQ(chunks.data(), item.providerSpeakerPresentation->publication.documents().data());
}

TEST_F(ListedPostTranscripts, OnlyTheSelectedRecordingHoldsItsTranscriptAndTheOthersTheirOutline) {
    const auto damaged = app.addRecording("损坏");
    EXPECT_FALSE(refreshed(meeting)->hasTranscript());
    const auto published = publishChunks(library, meeting, {{{"季度预算", 0, 1, "1"}}, {{"散会"}}});
    const auto otherPublished = publishTranscript(library, other, {{"别的", 0, 1, "1"}});
    const auto damagedJob = publishTranscript(library, damaged, {{"预算"}}).scope().publishedJobID;
    library.database().write([&](SQLiteDatabase& db) {
        // The row stays in place, but its coverage is no value that can be read back, which spoils
        // the transcript that it belongs to.
        db.run("UPDATE post_chunks SET result=json_set(result,'$.coverage','somewhat') WHERE job_id=?", {damagedJob});
    });
    // Gives the catalog one person, so that the checks below can tell an item that holds the
    // people from an outline that leaves them out.
    ASSERT_EQ(app.run(app->speaker.createPerson("小林")), SpeakerEditResult::done);
    expectOutlined(*refreshed(meeting), published);
    // A transcript that no longer reads back whole is left out, and so is its text from a search.
    EXPECT_EQ(listed(damaged)->recording.postTranscript, SharedChunks());
    // The damaged transcript holds this word too, so a search that still used its text would list
    // two titles.
    browser.setQuery("预算");
    app.run(browser.searched());
    EXPECT_THAT(app.visibleTitles(), ElementsAre("会议"));
    browser.setQuery("");
    app.run(browser.searched());
    EXPECT_EQ(refreshed(meeting), listed(meeting));

    // The selected one is read whole, and keeps it through the list's reads; its names are those of the whole text.
    auto item = selected(meeting);
    EXPECT_EQ(item->recording.postTranscript, published.documents());
    EXPECT_EQ(item->recording.postTranscript.data(), item->providerSpeakerPresentation->publication.documents().data());
    // A refresh that finds nothing new keeps the item that was listed, and with it the text
    // already read.
    EXPECT_EQ(refreshed(meeting), item);
    const auto& names = item->providerSpeakerPresentation.value().names.value();
    ASSERT_THAT(names.targets, SizeIs(1));
    ASSERT_THAT(names.catalog.people, SizeIs(1));
    EXPECT_EQ(names.catalog.people.at(0).name, "小林");
    // Saved in the store directly, with the catalog revision that was read along with the speaker.
    // The next refresh must pick up the name and still keep the whole text.
    ProviderSpeakerNamesStore(library).save({.scope = published.scope(),
                                             .key = names.targets.at(0).id,
                                             .catalogRevision = names.catalog.revision,
                                             .name = "张三"});
    EXPECT_EQ(refreshed(meeting)->providerSpeakerPresentation->names->aliases.at(0).name, "张三");
    EXPECT_EQ(listed(meeting)->recording.postTranscript, published.documents());

    // Another selected gives the text back, and keeps the names of its speakers.
    EXPECT_EQ(selected(other)->recording.postTranscript, otherPublished.documents());
    expectOutlined(*listed(meeting), published);
    EXPECT_EQ(listed(meeting)->providerSpeakerPresentation->names->aliases.at(0).name, "张三");
    EXPECT_THAT(listed(meeting)->providerSpeakerPresentation->names->targets, SizeIs(1));
    // Only the one shown holds the people to name its speakers after, not every recording of the list.
    const auto& outlinedNames = *listed(meeting)->providerSpeakerPresentation->names;
    EXPECT_THAT(outlinedNames.catalog.people, SizeIs(0));
    // Leaving out the people does not lose the revision: the outline has the same one as the
    // recording that is shown.
    EXPECT_EQ(outlinedNames.catalog.revision, listed(other)->providerSpeakerPresentation->names->catalog.revision);
    EXPECT_THAT(listed(other)->providerSpeakerPresentation->names->catalog.people, SizeIs(1));

    // A new transcript, or chunks discarded, of the recording shown show at once.
    selected(meeting);
    // The meeting was published as two chunks, so dropping those that start after frame 0 leaves
    // one. The recording is still selected, and a refresh alone has to show the loss.
    library.database().write([&](SQLiteDatabase& db) { db.run("DELETE FROM post_chunks WHERE start_frame>0"); });
    EXPECT_THAT(refreshed(meeting)->recording.postTranscript, SizeIs(1));
    publishTranscript(library, meeting, {{"新的预算"}});
    // Publishing again needs no new selection either: the refresh reads the new text whole.
    EXPECT_EQ(refreshed(meeting)->recording.postTranscript.at(0).fullText, "新的预算");
    EXPECT_TRUE(listed(meeting)->transcriptRead());
}

TEST_F(ListedPostTranscripts, ARecordingThatLeavesTheListWhileItsTranscriptIsReadIsNotBroughtBack) {
    publishTranscript(library, meeting, {{"会议记录"}});
    app.run(browser.refresh());
    ASSERT_FALSE(listed(meeting)->transcriptRead());

    // `holding` says that the writer has the database and `release` lets it go. In between, the
    // read of the transcript cannot finish, which leaves time for the recording to go from the
    // list.
    const Future<> holding, release;
    std::jthread writer([&] {
        library.database().write([&](SQLiteDatabase&) {
            holding.resolve();
            release.get();
        });
    });
    ASSERT_TRUE(waitUntil([&] { return holding.isSettled(); }));
    browser.select(meeting);
    // Gives the selection's work a turn. Waiting for settled() here would not end, because the
    // read waits for a writer that this same thread has yet to release.
    QCoreApplication::processEvents();
    EXPECT_FALSE(listed(meeting)->transcriptRead());
    browser.remove({meeting}, 1);
    release.resolve();
    writer.join();
    app.run(app->postTranscripts.settled());
    // A late result would be handed to this thread, so it gets one more turn before the list is
    // compared.
    QCoreApplication::processEvents();
    EXPECT_THAT(app.visibleTitles(), ElementsAre("其他"));
    EXPECT_EQ(browser.selectedID(), std::nullopt);
}

} // namespace

} // namespace orvane::test
