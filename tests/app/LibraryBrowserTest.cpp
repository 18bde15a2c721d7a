/*
 * Runs the library browser against an actual library and checks what reaches the list, the
 * selection and the search results. A change made in the library shows up once a refresh has run
 * to its end, and a query once the future from searched() has settled, so the tests run these
 * before they look. Two tests hold a database write or a listing half way by a pair of futures, to
 * look at the browser in between. The expected orders rest on the sequence in which recordings are
 * added.
 */
#include "local/library/LocalLibrary.h"
#include "platform/database/DatabaseQueue.h"
#include "support/app/TestApp.h"
#include "support/local/TestLiveTranscript.h"
#include "support/local/TestTranscripts.h"

#include <thread>

namespace orvane {
namespace {

using namespace test;
using testing::ElementsAre;
using testing::IsEmpty;

// The members are built in this order: browser and library refer into app, and the three
// recordings go into the opened library from oldest to newest, so the default list reads cafe,
// ten, two.
struct LibraryBrowserTest : testing::Test {
    TestApp app;
    LibraryBrowser& browser = app->browser;
    LocalLibrary& library = *app->session.library();
    const Uuid two = app.addRecording("录音 2", tone(440, 0.3));
    const Uuid ten = app.addRecording("录音 10");
    const Uuid cafe = app.addRecording("录音 3 Café");

    // setQuery merely starts a search. Running searched() to its end makes the results, and the
    // selection that follows from them, ready to check.
    void search(std::string query) {
        browser.setQuery(std::move(query));
        app.run(browser.searched());
    }
};

TEST_F(LibraryBrowserTest, SortsAndKeepsTiesNewestFirst) {
    // Titles compare numbers by value, so 2, 3, 10 and not 10, 2, 3. For the longest, two comes
    // first by its own tone, and the other two tie, so the newer cafe stands before ten.
    const std::pair<RecordingSort, std::vector<std::string>> cases[] = {
        {RecordingSort::oldest, {"录音 2", "录音 10", "录音 3 Café"}},
        {RecordingSort::longest, {"录音 2", "录音 3 Café", "录音 10"}},
        {RecordingSort::title, {"录音 2", "录音 3 Café", "录音 10"}},
        {RecordingSort::newest, {"录音 3 Café", "录音 10", "录音 2"}},
    };
    for (const auto& [sort, titles] : cases) {
        browser.setRecordingSort(sort);
        EXPECT_EQ(app.visibleTitles(), titles) << rawValue(sort);
    }
}

TEST_F(LibraryBrowserTest, ASearchKeepsAMatchingSelectionAndOtherwiseTakesTheFirstResult) {
    browser.setTab(DetailTab::summary);
    // A query of blanks is no search: nothing gets selected and the summary tab stays, whereas the
    // real query below moves to the transcript tab.
    browser.setQuery("  ");
    EXPECT_EQ(browser.selectedID(), std::nullopt);
    EXPECT_EQ(browser.tab(), DetailTab::summary);

    browser.select(two);
    search("录音");
    EXPECT_EQ(browser.selectedID(), two);
    EXPECT_EQ(browser.tab(), DetailTab::transcript);
    // The results are cafe, ten, two, with two selected at the end. A step of 1 stays there, -1
    // goes to ten, and -5 stops at the first result instead of wrapping round.
    for (const auto& [delta, expected] : {std::pair{1, two}, {-1, ten}, {-5, cafe}}) {
        browser.moveSearchSelection(delta);
        EXPECT_EQ(browser.selectedID(), expected);
    }

    // The selected cafe does not match "10", so the first result replaces it.
    search("10");
    EXPECT_EQ(browser.selectedID(), ten);
    // While a capture is busy a search still narrows the list, ignoring outer blanks, case and
    // accents, but it does not pick a result. As ten is no longer listed, the selection ends up
    // empty.
    const auto recording = app->activity.hold(&ActivityFacts::captureBusy);
    search(" CAFE ");
    EXPECT_THAT(app.visibleTitles(), ElementsAre("录音 3 Café"));
    EXPECT_EQ(browser.selectedID(), std::nullopt);
}

TEST_F(LibraryBrowserTest, TheUsersSelectionIsRefusedWhileTheLibraryIsBusy) {
    int selections = 0;
    QObject::connect(&browser, &LibraryBrowser::selectionChanged, [&] { ++selections; });
    browser.setListSelection({two});
    // Setting the same selection again sends no signal, so the count below stays at 1.
    browser.setListSelection({two});
    for (const auto flag :
         {&ActivityFacts::isMutating, &ActivityFacts::savingCapture, &ActivityFacts::captureStartPending}) {
        // The hold ends with each round of the loop, so every flag is shown to refuse the
        // selection by itself.
        const auto busy = app->activity.hold(flag);
        browser.setListSelection({ten});
    }
    const auto recording = app->activity.hold(&ActivityFacts::captureBusy);
    // During a capture a selection of several recordings is refused, but the single one below is
    // accepted.
    browser.setListSelection({ten, cafe});
    EXPECT_EQ(selections, 1);
    browser.setListSelection({ten});
    EXPECT_EQ(app.facts().selectedID, ten);
}

TEST_F(LibraryBrowserTest, ARefreshNarrowsTheSelectionToWhatIsLeftAndKeepsUnchangedItems) {
    // This is two, the oldest, which neither deletion touches. After both refreshes the selected
    // item must still equal it.
    const auto unchanged = browser.items().back();
    browser.setListSelection({two, ten, cafe});
    library.softDelete(cafe);
    app.run(browser.refresh());
    EXPECT_EQ(browser.batchIDs(), (std::set{two, ten}));
    library.softDelete(ten);
    app.run(browser.refresh());
    // A batch needs more than one recording. With two alone left, the batch is empty and two is
    // the plain selection.
    EXPECT_THAT(browser.batchIDs(), IsEmpty());
    EXPECT_EQ(browser.selectedItem(), unchanged);
    EXPECT_EQ(browser.deletedCount(), 2);
}

TEST_F(LibraryBrowserTest, LiveTranscriptsReplacedInPlaceKeepTheOrderAndAreSearched) {
    browser.setRecordingSort(RecordingSort::title);
    // The list keeps live sentences only for the recording shown.
    browser.select(ten);
    // A copy, since visibleItems() is read again after the replacement to compare item by item.
    const LibraryItems before = browser.visibleItems();
    const auto revision = browser.listRevision();
    const RealtimeOrigin origin{.jobID = Uuid::random(), .captureSessionID = ten};
    std::vector<RealtimeDocument> documents{{.origin = origin, .sentences = {{0, "预算批准了", true, 0, 900, origin}}}};

    EXPECT_TRUE(browser.replaceRealtime(ten, documents));
    // The same documents again, or documents for an unknown recording, change nothing and return
    // false.
    EXPECT_FALSE(browser.replaceRealtime(ten, documents));
    EXPECT_FALSE(browser.replaceRealtime(Uuid::random(), documents));
    EXPECT_NE(browser.listRevision(), revision);
    const LibraryItems& after = browser.visibleItems();
    ASSERT_EQ(after.size(), before.size());
    // An item must equal its former self exactly when it is not ten. In title order ten is at
    // index 2, so indexes 0 and 1 stay equal and 2 differs.
    for (std::size_t index = 0; index < after.size(); ++index)
        EXPECT_EQ(after[index] == before[index], after[index]->id() != ten) << index;
    EXPECT_EQ(browser.items().size(), 3u);

    // The search reads the sentences of those that the list gives live transcripts from the library.
    saveLiveTranscript(library, ten, {{"预算批准了"}});
    search("预算");
    EXPECT_THAT(app.visibleTitles(), ElementsAre("录音 10"));
}

TEST_F(LibraryBrowserTest, ASearchReadsTheTranscriptsFromTheLibraryAndTheListWaitsForItsLastQuery) {
    publishChunks(library, ten, {{{"开场"}}, {{"一二三四五六七八九十预算\n批准"}}});
    publishTranscript(library, two, {{"录音里的预算"}});
    app.run(browser.refresh());
    // Gives "none" while there is no search result, or when the result has no entry for the
    // recording.
    const auto excerpt = [&](const Uuid& id) {
        const auto& found = browser.found();
        return found && found->excerpts.contains(id) ? found->excerpts.at(id) : "none";
    };

    // While the library is held by a writer, the window goes on and the list stays as it was.
    const Future<> holding, release;
    // The write keeps the database until release is resolved. The thread is joined at the end of
    // the test, so release has to be resolved before that.
    std::jthread writer([&] {
        library.database().write([&](SQLiteDatabase&) {
            holding.resolve();
            release.get();
        });
    });
    ASSERT_TRUE(waitUntil([&] { return holding.isSettled(); }));
    browser.setQuery("录音");
    browser.setQuery("预算");
    // Lets events that are already queued run. Both queries are still waiting for the database, so
    // all three recordings stay listed and there is no result.
    QCoreApplication::processEvents();
    EXPECT_THAT(app.visibleTitles(), ElementsAre("录音 3 Café", "录音 10", "录音 2"));
    EXPECT_EQ(browser.found(), nullptr);
    release.resolve();
    app.run(browser.searched());

    EXPECT_EQ(browser.found()->query, "预算");
    EXPECT_THAT(app.visibleTitles(), ElementsAre("录音 10", "录音 2"));
    EXPECT_EQ(browser.selectedID(), ten);
    // Eight characters are kept before the match: 一二 is cut and marked by the ellipsis, and the
    // line break becomes a space. The excerpt of two has just four characters before its match, so
    // nothing is cut.
    EXPECT_EQ(excerpt(ten), "…三四五六七八九十预算 批准");
    EXPECT_EQ(excerpt(two), "录音里的预算");

    // A refresh searches again, with what the library holds now.
    publishTranscript(library, cafe, {{"新的预算"}});
    // The refresh starts a new search for the standing query, and its result has to be awaited
    // separately.
    app.run(browser.refresh());
    app.run(browser.searched());
    EXPECT_THAT(app.visibleTitles(), ElementsAre("录音 3 Café", "录音 10", "录音 2"));
    EXPECT_EQ(excerpt(cafe), "新的预算");
    browser.setQuery(" ");
    EXPECT_EQ(browser.found(), nullptr);
}

// A search reads the texts of many recordings' transcripts a few recordings at a time, each recording's chunks in
// their order, not with a query of each recording's own.
TEST_F(LibraryBrowserTest, ASearchReadsTheTranscriptsOfManyRecordingsInAFewQueries) {
    constexpr int count = 120;
    const auto sound = app.soundFile("周会");
    for (int number = 0; number < count; ++number)
        publishChunks(library, library.importAudio(sound, fmt::format("周会 {}", number)).id,
                      {{{fmt::format("第{}次评审", number)}}, {{"预算"}}, {{fmt::format("结束{}", number)}}});
    app.run(browser.refresh());
    // Lets work begun by the imports finish first, so that its statements are not counted as the
    // search's.
    app.waitUntilAtRest();
    // Counts the statements run between the two reads. The counter is a local variable, so the
    // database must let go of it before the lambda returns. A result without an excerpt gives its
    // title instead.
    const auto found = [&](const std::string& query) {
        std::atomic<std::int64_t> queries = 0;
        library.database().read([&](SQLiteDatabase& db) { db.countStatements(&queries); });
        search(query);
        library.database().read([](SQLiteDatabase& db) { db.countStatements(nullptr); });
        std::vector<std::string> excerpts;
        for (const auto& item : browser.visibleItems())
            excerpts.push_back(browser.found()->excerpts.at(item->id()).value_or(item->recording.title));
        return std::pair(excerpts, queries.load());
    };
    const auto [one, queries] = found("结束119");
    EXPECT_THAT(one, ElementsAre("结束119"));
    // One query per recording would come to at least 120.
    EXPECT_LT(queries, count);
    // The first chunk that has it gives the excerpt.
    EXPECT_THAT(found("119").first, ElementsAre("第119次评审"));
    EXPECT_EQ(found("预算").first.size(), count);
    const auto [some, _] = found("次评审");
    ASSERT_EQ(some.size(), count);
    // Newest first: number 119 was imported last and number 0 first.
    EXPECT_EQ(some.front(), "第119次评审");
    EXPECT_EQ(some.back(), "第0次评审");
}

TEST_F(LibraryBrowserTest, RecentlyDeletedGoesByTheTimeOfDeletion) {
    // cafe is deleted before two, so two leads the deleted list although it is the older
    // recording.
    library.softDelete(cafe);
    library.softDelete(two);
    search("10");
    browser.setShowDeleted(true);
    // The deleted recordings are read later, so the list is empty at first. Once they arrive, both
    // show although neither title has "10": the earlier query no longer applies.
    EXPECT_THAT(app.visibleTitles(), IsEmpty());
    EXPECT_FALSE(app.facts().wholeTrashListed);

    ASSERT_TRUE(waitUntil([&] { return browser.selectedID() == two; }));
    EXPECT_THAT(app.visibleTitles(), ElementsAre("录音 2", "录音 3 Café"));
    EXPECT_TRUE(app.facts().wholeTrashListed);
    search("录音");
    // The query matches both deleted recordings, yet with a query set the list does not count as
    // the whole trash.
    EXPECT_FALSE(app.facts().wholeTrashListed);
}

TEST_F(LibraryBrowserTest, SelectingAnotherRecordingLeavesTheFavourites) {
    library.setFavorite(true, {ten});
    app.run(browser.refresh());
    browser.showFavorites(true);
    EXPECT_THAT(app.visibleTitles(), ElementsAre("录音 10"));
    EXPECT_EQ(browser.selectedID(), ten);
    // two is no favourite, so showing it means leaving the filter.
    browser.select(two);
    EXPECT_FALSE(browser.favoritesOnly());
    EXPECT_TRUE(app.facts().selectedAudioUsable);
}

TEST_F(LibraryBrowserTest, AListingReadBeforeARemovalDoesNotBringTheRecordingBack) {
    const Future<> reading, goOn;
    // The reader stops a listing that already holds ten. The futures are captured by copy and
    // share their state with the test, which resolves goOn after the removal.
    browser.addItemReader([=](LocalLibrary&, std::span<LibraryItem>) {
        reading.resolve();
        goOn.get();
    });
    const auto refresh = spawn(app.services.executor, browser.refresh());
    EXPECT_TRUE(waitUntil([&] { return reading.isSettled(); }));
    library.softDelete(ten);
    browser.remove({ten}, 1);
    goOn.resolve();
    await(refresh);
    EXPECT_THAT(app.visibleTitles(), ElementsAre("录音 3 Café", "录音 2"));
    EXPECT_EQ(browser.deletedCount(), 1);
}

TEST_F(LibraryBrowserTest, ReadersFeedTheSearchAndAFailingOneKeepsTheList) {
    // The library itself has no transcript for two, so the match on 预算 can come from nothing but
    // the text this reader puts into the item.
    browser.addItemReader([id = two](LocalLibrary&, std::span<LibraryItem> items) {
        std::ranges::find(items, id, &LibraryItem::id)->recording.transcript = {{.range = {0, 0.9}, .text = "预算"}};
    });
    app.run(browser.refresh());
    search("预算");
    EXPECT_TRUE(browser.selectedItem()->hasTranscript());

    // The refresh still runs to its end when a reader throws: the failure becomes a notice and the
    // searched list stays.
    browser.addItemReader([](LocalLibrary&, std::span<LibraryItem>) { throw std::runtime_error("unreadable"); });
    app.run(browser.refresh());
    EXPECT_EQ(app->notice.text(), "资料库读取失败，请重新打开资料库。");
    EXPECT_THAT(app.visibleTitles(), ElementsAre("录音 2"));
}

} // namespace
} // namespace orvane
