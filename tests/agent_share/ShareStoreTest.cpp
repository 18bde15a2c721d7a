#include "agent_share/AgentShareAccessLog.h"
#include "agent_share/ShareFixture.h"
#include "agent_share/SharedDirectory.h"
#include "agent_share/SharedRoom.h"
#include "agent_share/audio/AudioFailure.h"
#include "agent_share/audio/AudioStore.h"
#include "agent_share/store/SearchIndexPieces.h"
#include "agent_share/store/ShareStoreBuilder.h"
#include "agent_share/store/ShareWithdrawal.h"
#include "base/Text.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/agent_share/McpProgram.h"
#include "support/agent_share/StoppedReader.h"
#include "support/platform/FailingDisk.h"
#include "support/platform/SmallDisk.h"
#include "support/platform/Unchangeable.h"

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <semaphore>
#include <sstream>
#include <thread>

namespace orvane::test {
namespace {

using AgentShareWriter::Conflict;
using State = AgentShareStatus::State;
using testing::Contains;
using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;
using testing::SizeIs;

std::string repeated(std::string_view piece, std::size_t count) {
    return text::join(std::vector(count, piece), "");
}

struct ShareStore : ShareFixture {
    std::vector<std::string> titlesFound(const ShareSearchQuery& query) const {
        std::vector<std::string> titles;
        for (const auto& hit : reader.search(query).hits)
            titles.push_back(hit.title);
        return titles;
    }

    Path file(const std::string& name) const {
        replaceFile(scratch / name, "content of " + name);
        return scratch / name;
    }
};

// Only a lock that this process holds on the lock file in place proves that no application runs: one that is missing
// or another holds proves nothing, and an application that finds its file gone puts back one that it holds.
TEST_F(ShareStore, OnlyALockHeldOnTheFileInPlaceProvesThatNoApplicationRuns) {
    makeFolders(directory);
    const auto lockFile = directory / AgentShareFormat::presenceLockName;
    const auto proves = [&] {
        bool ran = false;
        return ifNoApplicationRuns(directory, [&] { ran = true; }) && ran && !applicationRuns(directory);
    };
    EXPECT_FALSE(proves());
    auto presence = holdApplicationPresence(directory);
    EXPECT_FALSE(proves());
    std::filesystem::remove(lockFile);
    EXPECT_FALSE(holdsPresence(directory, presence));
    EXPECT_FALSE(proves());
    replaceFile(lockFile, "");
    EXPECT_TRUE(proves());

    presence = holdApplicationPresence(directory);
    EXPECT_TRUE(holdsPresence(directory, presence));
    EXPECT_FALSE(proves());
    presence = FileDescriptor();
    EXPECT_TRUE(proves());
}

TEST_F(ShareStore, ReportsEachStateAndADamagedStoreIsReplaced) {
    EXPECT_EQ(reader.status().state, State::notConfigured);
    disable();
    EXPECT_EQ(reader.status().state, State::disabled);
    replaceFile(directory / AgentShareFormat::databaseName, std::string(4096, 'x'));
    EXPECT_EQ(reader.status().message(), "共享库暂不可用：共享库无法读取或已损坏。重新打开 Orvane 会按当前授权重建。");
    publish();
    EXPECT_EQ(reader.status().generation, 2);
}

// A store that has gone while the user shares cannot be read now; one that went with sharing off was not shared.
TEST_F(ShareStore, AMissingStoreIsUnreadableWhileSharingIsOnAndNotConfiguredOtherwise) {
    using enum AgentShareWriter::Withholding;
    add("季度会议", {"预算已经批准"});
    publish();
    EXPECT_EQ(AgentShareWriter::withhold(directory), removed);
    // While the application runs, it puts another in place; once a kill has ended it, its next launch does.
    std::optional presence = holdApplicationPresence(directory);
    EXPECT_EQ(reader.status().message(), "共享库暂不可用：Orvane 正在更新共享库，请稍后再试。");
    presence.reset();
    EXPECT_EQ(reader.status().message(), "共享库暂不可用：共享库文件缺失。重新打开 Orvane 会按当前授权重建。");
    EXPECT_EQ(AgentShareWriter::withhold(directory), nothingReadable);
    disable();
    EXPECT_EQ(AgentShareWriter::withhold(directory), nothingReadable);
    std::filesystem::remove(directory / AgentShareFormat::databaseName);
    EXPECT_EQ(reader.status().state, State::notConfigured);
}

// Sharing just turned on: while its first store is written, and after a kill before it is in place, the store of
// sharing off still there does not tell agents that the user turned sharing off.
TEST_F(ShareStore, TheFirstStoreOfSharingTurnedOnIsSaidToBeOnItsWay) {
    add("季度会议", {"预算已经批准"});
    disable();
    ASSERT_EQ(reader.status().message(), "用户已在 Orvane 中关闭 Agent 接入。");
    std::binary_semaphore built(0);
    std::binary_semaphore told(0);
    std::jthread publication([&] {
        AgentShareWriter::write(snapshot, audio,
                                {.directory = directory, .generation = ++generation, .commit = [&](const auto& step) {
                                     built.release();
                                     told.acquire();
                                     step();
                                 }});
    });
    built.acquire();
    std::optional presence = holdApplicationPresence(directory);
    EXPECT_EQ(reader.status().message(), "共享库暂不可用：Orvane 正在更新共享库，请稍后再试。");
    EXPECT_THROW(reader.search({}), AgentShareReadError);
    presence.reset();
    EXPECT_EQ(reader.status().message(), "共享库暂不可用：共享库尚未建好。重新打开 Orvane 会按当前授权重建。");
    told.release();
    publication.join();
    EXPECT_EQ(reader.search({}).total, 1);

    // A take-back of sharing is sharing off at once, whatever a marker left from before it says.
    const auto marker = directory / AgentShareFormat::enabledMarkerName;
    EXPECT_TRUE(AgentShareWriter::withdraw(directory, {.sharing = true}));
    EXPECT_FALSE(std::filesystem::exists(marker));
    replaceFile(marker, "");
    std::filesystem::last_write_time(
        marker, std::filesystem::last_write_time(directory / AgentShareFormat::withdrawalName) - 1s);
    EXPECT_EQ(reader.status().message(), "用户已在 Orvane 中关闭 Agent 接入。");

    // Sharing turned on again while that take-back still narrows the store, and its store not yet in, as on a full
    // disk: agents are told that it is on its way, also after a take-back meanwhile, and read nothing of the store.
    const auto failing = [](const auto&) { throw std::system_error(ENOSPC, std::generic_category()); };
    EXPECT_THROW(AgentShareWriter::write(snapshot, audio,
                                         {.directory = directory, .generation = ++generation, .commit = failing}),
                 std::system_error);
    presence.emplace(holdApplicationPresence(directory));
    EXPECT_EQ(reader.status().message(), "共享库暂不可用：Orvane 正在更新共享库，请稍后再试。");
    EXPECT_THROW(reader.search({}), AgentShareReadError);
    EXPECT_TRUE(AgentShareWriter::withdraw(directory, {.names = true}));
    EXPECT_EQ(reader.status().message(), "共享库暂不可用：Orvane 正在更新共享库，请稍后再试。");
    publish();
    EXPECT_EQ(reader.search({}).total, 1);
}

TEST_F(ShareStore, SearchTreatsEveryQueryAsPlainText) {
    add("甲", {"下周做预算评审", "预算还差 5% 左右"});
    add("预算", {"他说 \"ok\" AND x_y"});
    add("丙", {"5x 与 xzy NEAR 别的"});
    publish();
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"预算", {"甲", "预算"}},
        {"预算评审", {"甲"}},
        {"预算\u3000他说", {"预算"}},
        {std::string("评审") + '\0' + "还差", {"甲"}},
        {"5%", {"甲"}},
        {"x_", {"预算"}},
        {"\"OK\"", {"预算"}},
        {"AND", {"预算"}},
        {"NEAR(", {}},
        {"text:预算*", {}},
        {"'; DROP TABLE docs", {}},
        {"", {"丙", "预算", "甲"}},
    };
    for (const auto& [query, titles] : cases)
        EXPECT_EQ(titlesFound({.text = query}), titles) << query;
    EXPECT_THROW(reader.search({.text = "a b c d e f g h i"}), AgentShareReadError);
}

// An agent finds what the user finds in the window with the same word; an earlier build's store is still searched.
TEST_F(ShareStore, SearchIgnoresCaseAndDiacriticsAsTheWindowDoes) {
    add("Überprüfung des Budgets", {"Straße und Café"});
    add("Quartal", {"Die Überprüfung folgt", "naïve Zahlen"});
    add("丙", {"uber"});
    publish();
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"uberprufung", {"Quartal", "Überprüfung des Budgets"}},
        {"ÜBERPRÜFUNG", {"Quartal", "Überprüfung des Budgets"}},
        {"strasse cafe", {"Überprüfung des Budgets"}},
        {"NAIVE", {"Quartal"}},
        {"ß", {"Überprüfung des Budgets"}},
        {"ÏV", {"Quartal"}},
        {"über", {"丙", "Quartal", "Überprüfung des Budgets"}},
    };
    for (const auto& [query, titles] : cases)
        EXPECT_EQ(titlesFound({.text = query}), titles) << query;
    const auto hit = reader.search({.text = "uberprufung"}).hits.front();
    EXPECT_EQ(hit.snippet, "Die Überprüfung folgt");

    // What earlier readers search is left as it was, and a store without the folded index reads as it did.
    const auto path = directory / AgentShareFormat::databaseName;
    {
        SQLiteDatabase db(path, SQLiteDatabase::Access::readWrite);
        EXPECT_EQ(db.column<std::int64_t>("SELECT rowid FROM docs_fts WHERE docs_fts MATCH '\"Überprüfung\"'").size(),
                  2);
        db.execute("DROP TABLE folded_docs_fts; DROP TABLE folded_docs");
    }
    EXPECT_EQ(titlesFound({.text = "Überprüfung"}), (std::vector<std::string>{"Quartal", "Überprüfung des Budgets"}));
    EXPECT_EQ(titlesFound({.text = "uberprufung"}), std::vector<std::string>{});
}

TEST_F(ShareStore, SearchFiltersPagesAndCentresItsSnippet) {
    snapshot.projects = {{"P", "项目", {}}};
    for (int index = 0; index < 12; ++index)
        add(fmt::format("第{}次", index), {"开场", repeated("前", 500) + "Budget" + repeated("后", 494)}).projectID =
            index < 3 ? "P" : "unshared";
    publish();

    const auto first = reader.search({.text = "budget"});
    EXPECT_EQ(first.total, 12);
    EXPECT_EQ(first.nextCursor, 10);
    EXPECT_EQ(first.hits[0].snippet, "…" + repeated("前", 53) + "Budget" + repeated("后", 101) + "…");
    EXPECT_EQ(first.hits[0].projectID, std::nullopt);
    EXPECT_TRUE(first.hits[0].openURL.ends_with("&t=10.00"));
    EXPECT_THAT(titlesFound({.text = "budget", .cursor = 10}), ElementsAre("第1次", "第0次"));
    EXPECT_THAT(titlesFound({.text = "budget", .limit = INT64_MAX, .cursor = INT64_MAX}), IsEmpty());
    EXPECT_THAT(titlesFound({.projectIDs = {{"P"}}, .from = snapshot.recordings[1].recordedAt}),
                ElementsAre("第2次", "第1次"));
    EXPECT_THAT(titlesFound({.projectIDs = std::vector<std::string>()}), IsEmpty());
    EXPECT_THAT(titlesFound({.kind = "note"}), IsEmpty());
}

TEST_F(ShareStore, TranscriptPagesAreBoundedInSegmentsAndCharacters) {
    const auto many = add("长", std::vector<std::string>(450, "一句")).id;
    const auto large = add("大", {" ", repeated("字", 8001)}).id;
    publish();

    std::vector<std::size_t> sizes;
    for (std::optional<std::int64_t> cursor = 0; cursor;) {
        const auto page = reader.transcript(many, *cursor);
        sizes.push_back(page.segments.size());
        cursor = page.nextCursor;
    }
    EXPECT_THAT(sizes, ElementsAre(200, 200, 50));
    EXPECT_THAT(reader.transcript(many, 0, 19.5, 30).segments, SizeIs(2));

    const auto page = reader.recording(large).transcript;
    EXPECT_EQ(page.totalSegments, 5);
    EXPECT_EQ(page.nextCursor, 4);
    EXPECT_THROW(reader.recording(Uuid::random().string()), AgentShareReadError);
}

TEST_F(ShareStore, EachReadSeesOneWholeGenerationWhileTheStoreIsReplaced) {
    const auto id = add("0", std::vector<std::string>(20, "0")).id;
    publish();
    std::atomic done = false;
    const std::jthread writer([&] {
        for (int round = 1; round <= 20; ++round) {
            auto& recording = snapshot.recordings.front();
            recording.title = fmt::to_string(round);
            recording.segments.assign(20, {.text = recording.title});
            publish();
        }
        done = true;
    });
    while (!done) {
        const auto detail = reader.recording(id);
        ASSERT_THAT(detail.transcript.segments, SizeIs(20));
        ASSERT_EQ(detail.transcript.segments.back().text, detail.title);
    }
}

// The bytes that this process has written so far.
std::int64_t bytesWritten() {
    const auto io = readFile("/proc/self/io");
    const auto at = io.find("wchar: ");
    return std::stoll(io.substr(at + 7));
}

// A publication brings the store in place up to date: a rename beside many recordings writes a small part of what the
// store holds, and what a recording that went held leaves the file with it.
TEST_F(ShareStore, APublicationWritesWhatChangedIntoTheStoreInPlace) {
    for (int index = 0; index < 200; ++index)
        add(fmt::format("周会 {}", index), std::vector(60, fmt::format("第 {} 次预算评审，{}", index, Uuid::random())));
    // A word of three characters that nothing else holds is one term of each trigram index, which holds its last two
    // characters whole.
    const auto withdrawn = add("甲方报价", {"底价八十万，独一无二的条款", "鼹鼩鼱"}).id;
    publish();
    const auto path = directory / AgentShareFormat::databaseName;
    const auto inode = statusAt(openSharedDirectory(directory), path.filename())->st_ino;
    const auto storeBytes = std::int64_t(std::filesystem::file_size(path));

    snapshot.recordings[100].title = "改过的标题";
    const auto before = bytesWritten();
    publish();
    EXPECT_LT(bytesWritten() - before, storeBytes / 10);
    EXPECT_EQ(statusAt(openSharedDirectory(directory), path.filename())->st_ino, inode);
    EXPECT_THAT(titlesFound({.text = "改过的"}), ElementsAre("改过的标题"));

    // What goes leaves the file with the commit that takes it out: the commit's log holds nothing of it, and the
    // store holds nothing of it once the log has been emptied into it.
    const auto log = directory / "agent-share.sqlite-wal";
    const auto withdrawnID = text::lowercased(withdrawn);
    std::string logAtCommit;
    std::erase_if(snapshot.recordings, [&](const auto& recording) { return recording.id == withdrawn; });
    AgentShareWriter::write(snapshot, audio,
                            {.directory = directory, .generation = ++generation, .commit = [&](const auto& step) {
                                 step();
                                 logAtCommit = readFile(log);
                             }});
    EXPECT_THROW(reader.recording(withdrawn), AgentShareReadError);
    EXPECT_FALSE(logAtCommit.empty());
    for (const auto& [name, bytes] : {std::pair("the commit's log", logAtCommit),
                                      {"the store", readFile(path)},
                                      {"the log emptied", readFile(log)}})
        for (const std::string_view withdrawnText :
             {std::string_view("独一无二"), std::string_view("鼩鼱"), std::string_view(withdrawnID)})
            EXPECT_FALSE(bytes.contains(withdrawnText)) << name << ": " << withdrawnText;
}

// Names turned off change the speakers of the segments alone: the update writes them in place, in less than the
// store, leaves nothing of the names in the file, and leaves it holding what a store built whole from the same
// snapshot holds, beside a recording whose text changed too.
TEST_F(ShareStore, SpeakersAloneChangedAreWrittenInPlaceAsAStoreBuiltWholeHoldsThem) {
    for (int index = 0; index < 100; ++index) {
        auto& recording = add(fmt::format("周会 {}", index),
                              std::vector(60, fmt::format("第 {} 次预算评审，{}", index, Uuid::random())));
        for (std::size_t seq = 0; seq < recording.segments.size(); ++seq) {
            auto& segment = recording.segments[seq];
            segment.numberedSpeaker = fmt::format("说话人 {}", seq % 3 + 1);
            segment.speaker = seq % 3 == 0 ? std::optional<std::string>("张三") : segment.numberedSpeaker;
        }
    }
    snapshot.shareNames = true;
    publish();
    const auto store = directory / AgentShareFormat::databaseName;
    const auto storeBytes = std::int64_t(std::filesystem::file_size(store));

    snapshot.shareNames = false;
    for (auto& recording : snapshot.recordings)
        for (auto& segment : recording.segments)
            segment.speaker = segment.numberedSpeaker;
    snapshot.recordings[7].segments[3] = {30, 39, "说话人 2", "改过的一句", "说话人 2"};
    const auto before = bytesWritten();
    publish();
    // With the entries of the sentence that went taken out of the leaves of both indexes that hold them, each leaf
    // written through the log and again into the store.
    EXPECT_LT(bytesWritten() - before, storeBytes * 3 / 4);
    EXPECT_THAT(titlesFound({.text = "改过的"}), ElementsAre("周会 7"));
    // The names that went leave the file.
    emptyShareStoreLog(store);
    EXPECT_FALSE(readFile(store).contains("张三"));
    EXPECT_FALSE(readFile(Path(store.native() + "-wal")).contains("张三"));

    const auto whole = scratch / "whole.sqlite";
    buildShareStore(whole, {.snapshot = &snapshot, .generation = generation, .generatedAt = Date{1'767'225'600}},
                    [] {});
    const auto rowsOf = [](const Path& path, std::string_view sql) {
        SQLiteDatabase db(path, SQLiteDatabase::Access::readOnly);
        return db.rows(sql);
    };
    for (const auto sql : {"SELECT * FROM segments ORDER BY recording_id, seq", "SELECT * FROM recordings ORDER BY id",
                           "SELECT recording_id, source, seq, start, text FROM docs ORDER BY recording_id, source, seq",
                           "SELECT recording_id, digest FROM recording_digests ORDER BY recording_id"})
        EXPECT_EQ(rowsOf(store, sql), rowsOf(whole, sql)) << sql;
    // Nothing is left to write.
    const auto again = bytesWritten();
    publish();
    EXPECT_LT(bytesWritten() - again, storeBytes / 10);
}

// What a take-back withdraws leaves every read of the store at once, and the store itself stays as it was; it holds
// for no newer store, in which the user may have shared it again.
TEST_F(ShareStore, AWithdrawalLeavesEveryReadOfItsStoreAndNoneOfANewerOne) {
    const std::string atlas = "0b5c8f7e-2f43-4d55-9a52-1f9e6d3f7a10";
    const std::string borealis = "5e2d1c9a-7b3f-4e61-8c0d-2a4b6c8e0f12";
    snapshot.projects = {{atlas, "Atlas", {"/home/user/atlas", "/home/user/secret"}}, {borealis, "Borealis", {"/b"}}};
    snapshot.shareNames = true;
    const auto withdrawn = add("甲方报价", {"底价八十万"}).id;
    auto& kept = add("乙方报价", {"底价九十万"});
    kept.segments[0].speaker = "王五";
    kept.projectID = borealis;
    const auto keptID = kept.id;
    const auto audible = addAudio(file("a.wav"));
    publish();
    const auto published = readFile(directory / AgentShareFormat::databaseName);

    EXPECT_TRUE(AgentShareWriter::withdraw(directory, {.names = true,
                                                       .audio = true,
                                                       .recordings = {text::lowercased(withdrawn)},
                                                       .projects = {borealis},
                                                       .paths = {{atlas, {"/home/user/secret"}}}}));
    EXPECT_EQ(readFile(directory / AgentShareFormat::databaseName), published);
    EXPECT_THAT(titlesFound({.text = "底价"}), ElementsAre("乙方报价"));
    EXPECT_THROW(reader.recording(withdrawn), AgentShareReadError);
    const auto detail = reader.recording(keptID);
    EXPECT_EQ(detail.projectID, std::nullopt);
    EXPECT_EQ(detail.transcript.segments.at(0).speaker, std::nullopt);
    ASSERT_THAT(reader.projects(), ElementsAre(Field(&ShareProjectSummary::name, "Atlas")));
    EXPECT_THAT(reader.projects()[0].paths, ElementsAre("/home/user/atlas"));
    EXPECT_ERROR(AudioFailure::disabled, reader.savedAudio(audible));
    EXPECT_THAT(reader.audioIndex(), IsEmpty());

    // A later take-back keeps what the earlier ones withdrew from the same store.
    const auto withdrawal = readFile(directory / AgentShareFormat::withdrawalName);
    EXPECT_TRUE(AgentShareWriter::withdraw(directory, {.sharing = true}));
    EXPECT_EQ(reader.status().state, State::disabled);
    EXPECT_FALSE(std::filesystem::exists(directory / AgentShareFormat::enabledMarkerName));

    publish();
    EXPECT_FALSE(std::filesystem::exists(directory / AgentShareFormat::withdrawalName));
    // Beside the emptied log of the newer store, whose file alone cannot tell which generation its pages are of, it
    // holds until the log is emptied next.
    replaceFile(directory / AgentShareFormat::withdrawalName, withdrawal);
    EXPECT_THAT(titlesFound({.text = "底价"}), ElementsAre("乙方报价"));
    EXPECT_EQ(AgentShareWriter::settleShareStoreLog(directory), generation);
    EXPECT_FALSE(std::filesystem::exists(directory / AgentShareFormat::withdrawalName));
    EXPECT_THAT(titlesFound({.text = "底价"}), ElementsAre("乙方报价", "甲方报价"));
    EXPECT_THAT(reader.projects(), SizeIs(2));
    EXPECT_TRUE(reader.savedAudio(audible).has_value());
}

// The take-backs that come before a store loses its log (to a cleaner, or a copy of the folder without it). Each
// publication's log stays unemptied, as beside an agent's read or a kill, unless said otherwise.
struct TakeBacksBeforeTheLogGoes {
    std::string_view name;
    enum class Second {
        none,
        // A second take-back follows the first one's publication, and is published.
        published,
        // A second take-back follows, and the program is killed before it is published.
        killedBefore,
        // The first one's log is emptied after the second take-back was written down, which is then published.
        afterItsWithdrawalTheFirstLogIsEmptied,
        // The recording that went first is shared again before a second one goes, which is published.
        afterTheFirstIsSharedAgain,
    } second;

    friend void PrintTo(const TakeBacksBeforeTheLogGoes& steps, std::ostream* out) { *out << steps.name; }
};

class ShareStoreLosingItsLog : public ShareStore, public testing::WithParamInterface<TakeBacksBeforeTheLogGoes> {};

// A take-back's publication is only in the store's log until that is emptied into the store, which an agent reading
// meanwhile defers. A store that loses its log before is read at the generation that its file holds, and still
// withholds all that went, however many take-backs came meanwhile; what was shared again is served, and once the store
// file holds a store without them, the withdrawal goes.
TEST_P(ShareStoreLosingItsLog, WhatWasWithdrawnStaysWithheldUntilTheStoreFileHoldsThePublication) {
    using enum TakeBacksBeforeTheLogGoes::Second;
    const auto second = GetParam().second;
    const auto first = add("甲方报价", {"底价八十万"}).id;
    const auto next = add("丙方报价", {"底价七十万"}).id;
    add("乙方报价", {"底价九十万"});
    const auto shared = snapshot.recordings;
    publish();
    publish();
    const auto stored = directory / AgentShareFormat::databaseName;
    const auto loseLog = [&] {
        for (const auto* suffix : {"-wal", "-shm"})
            std::filesystem::remove(stored.string() + suffix);
    };
    std::function<void()> emptying;
    const auto publishBesideAnAgent = [&] {
        SQLiteDatabase agent(stored, SQLiteDatabase::Access::readOnly);
        agent.execute("BEGIN");
        ASSERT_TRUE(agent.value<int>("SELECT count(*) FROM meta").has_value());
        AgentShareWriter::write(snapshot, audio,
                                {.directory = directory,
                                 .generation = ++generation,
                                 .afterwards = [&](std::function<void()> step) { emptying = std::move(step); }});
        agent.execute("COMMIT");
    };
    const auto takeBack = [&](const std::string& id) {
        ASSERT_TRUE(AgentShareWriter::withdraw(directory, {.recordings = {text::lowercased(id)}}));
        std::erase_if(snapshot.recordings, [&](const auto& recording) { return recording.id == id; });
    };
    const auto served = [&](const std::string& id) {
        return outcomeOf([&] { return reader.recording(id); }).has_value();
    };
    const auto withdrawalKept = [&] { return std::filesystem::exists(directory / AgentShareFormat::withdrawalName); };
    auto inTheFile = generation;

    takeBack(first);
    publishBesideAnAgent();
    EXPECT_TRUE(withdrawalKept());
    if (second == afterTheFirstIsSharedAgain) {
        snapshot.recordings = shared;
        publishBesideAnAgent();
        ASSERT_TRUE(served(first));
    }
    if (second != none)
        takeBack(next);
    if (second == afterItsWithdrawalTheFirstLogIsEmptied) {
        emptying();
        inTheFile = generation;
    }
    if (second != none && second != killedBefore)
        publishBesideAnAgent();
    EXPECT_TRUE(withdrawalKept());
    const bool sharedAgain = second == afterTheFirstIsSharedAgain;
    EXPECT_EQ(served(first), sharedAgain);
    EXPECT_EQ(served(next), second == none);

    const auto found = sharedAgain      ? std::vector<std::string>{"甲方报价", "乙方报价"}
                       : second == none ? std::vector<std::string>{"丙方报价", "乙方报价"}
                                        : std::vector<std::string>{"乙方报价"};
    loseLog();
    EXPECT_EQ(reader.status().generation, inTheFile);
    EXPECT_EQ(served(first), sharedAgain);
    EXPECT_EQ(served(next), second == none);
    EXPECT_THAT(titlesFound({.text = "底价"}), testing::UnorderedElementsAreArray(found));

    publish();
    EXPECT_FALSE(withdrawalKept());
    loseLog();
    EXPECT_EQ(reader.status().generation, generation);
    EXPECT_EQ(served(first), sharedAgain);
    EXPECT_THAT(titlesFound({.text = "底价"}), testing::UnorderedElementsAreArray(found));
}

INSTANTIATE_TEST_SUITE_P(
    TakeBacks, ShareStoreLosingItsLog,
    testing::ValuesIn(std::vector<TakeBacksBeforeTheLogGoes>{
        {"one", TakeBacksBeforeTheLogGoes::Second::none},
        {"two_in_a_row", TakeBacksBeforeTheLogGoes::Second::published},
        {"two_killed_before_the_second_is_published", TakeBacksBeforeTheLogGoes::Second::killedBefore},
        {"two_the_first_log_emptied_after_the_second_withdrawal",
         TakeBacksBeforeTheLogGoes::Second::afterItsWithdrawalTheFirstLogIsEmptied},
        {"two_the_first_shared_again_between", TakeBacksBeforeTheLogGoes::Second::afterTheFirstIsSharedAgain}}),
    [](const auto& info) { return std::string(info.param.name); });

// An agent whose read never ends, as one stopped inside it, keeps no publication waiting: the emptying of the log after
// each takes what the reader allows and leaves the rest, without waiting for it, and once the reader has gone, the
// next emptying takes it all.
TEST_F(ShareStore, AReaderThatNeverEndsKeepsNoPublicationWaiting) {
    add("甲方报价", {"底价八十万"});
    add("乙方报价", {"底价九十万"});
    publish();
    const auto stored = directory / AgentShareFormat::databaseName;
    const Path log = stored.string() + "-wal";
    std::optional<SQLiteDatabase> agent(std::in_place, stored, SQLiteDatabase::Access::readOnly);
    agent->execute("BEGIN");
    ASSERT_TRUE(agent->value<int>("SELECT count(*) FROM meta").has_value());
    for (int change = 0; change < 3; ++change) {
        snapshot.recordings.back().title = fmt::format("乙方报价 {}", change);
        // Each emptying of the log follows its publication at once.
        auto published = std::async(std::launch::async, [&] { publish(); });
        ASSERT_EQ(published.wait_for(20s), std::future_status::ready) << change;
        published.get();
    }
    EXPECT_EQ(reader.status().generation, generation);
    EXPECT_THAT(titlesFound({.text = "底价"}), testing::UnorderedElementsAre("甲方报价", "乙方报价 2"));
    EXPECT_GT(std::filesystem::file_size(log), 0);
    EXPECT_EQ(emptyShareStoreLog(stored), std::nullopt);

    agent.reset();
    EXPECT_EQ(emptyShareStoreLog(stored), generation);
    EXPECT_EQ(std::filesystem::file_size(log), 0);
}

// A kill inside the emptying of the log after a take-back's publication, and then the log lost: the emptying writes
// the store's pages in their order, so the file names the new generation on its second page while the pages that held
// what went are still the old ones. The withdrawal beside the store holds whatever generation the store names while
// its log is empty, until a publication since has been emptied into it whole.
TEST_F(ShareStore, AWithdrawalHoldsBesideALogLostInsideItsEmptying) {
    const auto withdrawn = add("甲方报价", {"底价八十万"}).id;
    add("乙方报价", {"底价九十万"});
    publish();
    const auto stored = directory / AgentShareFormat::databaseName;
    const auto before = readFile(stored);
    ASSERT_TRUE(AgentShareWriter::withdraw(directory, {.recordings = {text::lowercased(withdrawn)}}));
    std::erase_if(snapshot.recordings, [&](const auto& recording) { return recording.id == withdrawn; });
    AgentShareWriter::write(snapshot, audio,
                            {.directory = directory,
                             .generation = ++generation,
                             .afterwards = [](const AgentShareWriter::Publication::Emptying&) {}});

    // The store as the whole emptying would leave it, of which only the second page reached the file.
    const auto emptied = scratch / "emptied.sqlite";
    for (const auto* suffix : {"", "-wal"})
        std::filesystem::copy_file(stored.string() + suffix, emptied.string() + suffix);
    emptyShareStoreLog(emptied);
    const auto after = readFile(emptied);
    const std::size_t pageBytes = (std::uint8_t(before[16]) << 8) | std::uint8_t(before[17]);
    ASSERT_NE(after.substr(pageBytes, pageBytes), before.substr(pageBytes, pageBytes));
    auto cut = before;
    cut.replace(pageBytes, pageBytes, after.substr(pageBytes, pageBytes));
    for (const auto* suffix : {"-wal", "-shm"})
        std::filesystem::remove(stored.string() + suffix);
    replaceFile(stored, cut);
    ASSERT_EQ(reader.status().generation, generation);

    EXPECT_THROW(reader.recording(withdrawn), AgentShareReadError);
    EXPECT_THAT(titlesFound({.text = "底价"}), ElementsAre("乙方报价"));
    publish();
    EXPECT_THROW(reader.recording(withdrawn), AgentShareReadError);
    EXPECT_THAT(titlesFound({.text = "底价"}), ElementsAre("乙方报价"));
    EXPECT_FALSE(std::filesystem::exists(directory / AgentShareFormat::withdrawalName));
    EXPECT_FALSE(readFile(stored).contains("底价八十万"));
}

// The log beside the store is lost only where its index names pages that the store itself lacks: one emptied into the
// store whole holds nothing more, as when the last connection to the store has emptied it and is removing it; one that
// a stopped reader kept from being emptied does.
TEST_F(ShareStore, ALogIsLostOnlyWhereItHeldPagesThatTheStoreLacks) {
    publish();
    const auto stored = directory / AgentShareFormat::databaseName;
    const auto log = stored.string() + "-wal";
    // Keeps the log and its index in place, as the program's connections do, and changes the store in it.
    const auto changed = [&] {
        auto kept = std::make_unique<SQLiteDatabase>(stored, SQLiteDatabase::Access::readWriteExisting);
        kept->execute("CREATE TABLE IF NOT EXISTS probe(bytes); INSERT INTO probe VALUES(randomblob(100))");
        kept->execute("PRAGMA wal_checkpoint(PASSIVE)");
        return kept;
    };

    {
        const auto kept = changed();
        std::filesystem::remove(log);
        EXPECT_FALSE(storeLogLost(stored));
    }
    const StoppedReader agent(stored);
    const auto kept = changed();
    std::filesystem::remove(log);
    EXPECT_TRUE(storeLogLost(stored));
}

// Whether another thread of this process waits for a lock on the file at `path`, as the kernel lists the locks.
bool lockAwaited(const Path& path) {
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0)
        return false;
    const auto inode = fmt::format(":{} ", status.st_ino);
    std::istringstream locks(readFile("/proc/locks"));
    for (std::string line; std::getline(locks, line);)
        if (line.contains("->") && line.contains(inode))
            return true;
    return false;
}

// A take-back's publication leaves the withdrawal of the generation before it beside the store until the store file
// itself holds the publication. A publication that comes first, before the emptying of the last one's log has run, as
// on a busy machine, or while that emptying is on its way, finds a log that still holds the last one or no withdrawal
// of an older store, and brings the store up to date in place rather than building it whole as one that lost its log.
TEST_F(ShareStore, APublicationWhileTheLastOnesLogIsStillToBeEmptiedUpdatesTheStoreInPlace) {
    const auto first = add("甲方报价", {"底价八十万"}).id;
    const auto second = add("丙方报价", {"底价七十万"}).id;
    add("乙方报价", {"底价九十万"});
    publish();
    const auto stored = directory / AgentShareFormat::databaseName;
    const auto inode = [&] { return statusAt(openSharedDirectory(directory), stored.filename())->st_ino; };
    const auto placed = inode();
    AgentShareWriter::Publication::Emptying emptying;
    const auto publishLeavingItsLog = [&] {
        AgentShareWriter::write(snapshot, audio,
                                {.directory = directory, .generation = ++generation, .afterwards = [&](auto step) {
                                     emptying = std::move(step);
                                 }});
    };
    const auto takeBack = [&](const std::string& id) {
        ASSERT_TRUE(AgentShareWriter::withdraw(directory, {.recordings = {text::lowercased(id)}}));
        std::erase_if(snapshot.recordings, [&](const auto& recording) { return recording.id == id; });
    };

    takeBack(first);
    publishLeavingItsLog();
    snapshot.recordings.back().title = "乙方报价（改）";
    publishLeavingItsLog();
    EXPECT_EQ(inode(), placed);
    EXPECT_THAT(titlesFound({.text = "底价"}), testing::UnorderedElementsAre("丙方报价", "乙方报价（改）"));

    // The emptying is held up at the lock that the withdrawal's removal takes, as a take-back holds it.
    takeBack(second);
    publishLeavingItsLog();
    std::optional<std::int64_t> held;
    {
        std::optional folder(openSharedDirectory(directory));
        folder->lock();
        std::atomic<bool> ended = false;
        std::jthread emptied([&] {
            held = emptying();
            ended = true;
        });
        while (!ended && !lockAwaited(directory))
            std::this_thread::yield();
        EXPECT_TRUE(!storeLogEmpty(stored) || !std::filesystem::exists(directory / AgentShareFormat::withdrawalName));
        folder.reset();
    }
    EXPECT_EQ(held, generation);
    EXPECT_FALSE(std::filesystem::exists(directory / AgentShareFormat::withdrawalName));
    snapshot.recordings.back().title = "乙方报价";
    publish();
    EXPECT_EQ(inode(), placed);
    EXPECT_THAT(titlesFound({.text = "底价"}), ElementsAre("乙方报价"));
    const auto files = readFile(stored) + readFile(stored.string() + "-wal");
    EXPECT_FALSE(files.contains("底价八十万") || files.contains("底价七十万"));
}

TEST_F(ShareStore, AnOldOrStalePublicationChangesNothingAndLeavesNothing) {
    publish();
    addAudio(file("a.wav"));
    EXPECT_ERROR(Conflict::supersededGeneration, AgentShareWriter::write(snapshot, audio, {directory, generation}));
    const auto refuse = [](const auto&) { throw Error(Conflict::staleRevision); };
    EXPECT_ERROR(Conflict::staleRevision,
                 AgentShareWriter::write(snapshot, audio, {.directory = directory, .generation = 9, .commit = refuse}));
    EXPECT_EQ(reader.status().generation, 1);
    EXPECT_THAT(files(), ElementsAre("AgentAudio", "agent-share.enabled", "agent-share.sqlite",
                                     "agent-share.sqlite-shm", "agent-share.sqlite-wal"));
    EXPECT_THAT(files("AgentAudio"), IsEmpty());
}

TEST_F(ShareStore, SwitchingOffRemovesAudioAndAStoreThatACrashLeft) {
    addAudio(file("a.wav"));
    publish();
    replaceFile(directory / ".agent-share.sqlite.X.tmp", "every transcript");
    disable();
    EXPECT_THAT(files(),
                ElementsAre("AgentAudio", "agent-share.sqlite", "agent-share.sqlite-shm", "agent-share.sqlite-wal"));
    EXPECT_THAT(files("AgentAudio"), IsEmpty());
    EXPECT_FALSE(readFile(directory / AgentShareFormat::databaseName).contains("a.wav"));
}

TEST_F(ShareStore, MirrorsAreReusedVerifiedAndWithdrawn) {
    const auto kept = addAudio(file("kept.M4A"));
    const auto withdrawn = addAudio(file("withdrawn.wav"));
    const auto altered = addAudio(file("altered.wav"));
    replaceFile(scratch / "altered.wav", "something else");
    publish();
    const auto mirror = reader.savedAudio(kept)->mirror;
    EXPECT_ERROR(AudioFailure::unavailable, reader.savedAudio(altered));
    EXPECT_THAT(mirror.name, testing::MatchesRegex("saved-" + kept.string() + "-g1-.*\\.m4a"));

    publish();
    EXPECT_EQ(reader.savedAudio(kept)->mirror, mirror);
    AudioStore(directory).exportClip("clip", withdrawn, false);
    AgentShareWriter::restrictAudio(directory, {kept}, false, AudioStore::shortWait);
    EXPECT_THAT(files("AgentAudio"), ElementsAre(mirror.name));
    // Out of agents' reach at once, and removed later: a large file takes long to remove.
    EXPECT_THAT(files(".withdrawn"), SizeIs(2));
    removeWithdrawn(directory);
    EXPECT_THAT(files(".withdrawn"), IsEmpty());

    std::filesystem::permissions(directory / "AgentAudio" / mirror.name, std::filesystem::perms::owner_all);
    EXPECT_ERROR(AudioFailure::unavailable, AudioStore(directory).read(mirror, "saved-"));
    publish();
    EXPECT_NE(reader.savedAudio(kept)->mirror.name, mirror.name);
    EXPECT_THAT(files("AgentAudio"), SizeIs(2));

    // Where nothing can be moved aside, the audio is removed at once.
    std::filesystem::remove(directory / ".withdrawn");
    replaceFile(directory / ".withdrawn", "");
    AgentShareWriter::restrictAudio(directory, {}, false, AudioStore::shortWait);
    EXPECT_THAT(files("AgentAudio"), IsEmpty());
}

// A store built whole is renamed into place with the log files that every reader needs already beside it: a reader
// that can make no file there, in a folder that cannot be changed or on a disk mounted read-only, reads it from the
// moment it is in place.
TEST_F(ShareStore, AStoreBuiltWholeIsReadableTheMomentItIsInPlace) {
    const SmallDisk disk(directory, "8m");
    add("季度会议", {"预算已经批准"});
    const std::function<std::shared_ptr<void>()> unchangeableWays[] = {
        [&] { return std::make_shared<Unchangeable>(directory); },
        [&] {
            disk.coverReadOnly(true);
            return std::shared_ptr<void>(nullptr, [&](void*) { disk.coverReadOnly(false); });
        },
    };
    for (const auto& unchangeable : unchangeableWays) {
        std::filesystem::remove(directory / AgentShareFormat::databaseName);
        std::optional<Json> found;
        AgentShareWriter::write(snapshot, audio,
                                {.directory = directory, .generation = ++generation, .commit = [&](const auto& step) {
                                     step();
                                     const auto held = unchangeable();
                                     found = callMcpTool("search", {{"query", "预算"}});
                                 }});
        ASSERT_TRUE(found);
        EXPECT_FALSE(found->value("isError", false)) << *found;
        EXPECT_EQ(found->value("isError", false) ? Json() : payloadOf(*found)["total"], 1);
    }
}

// A store taken away names no copy any longer: the build after it keeps each sealed copy that still holds what its
// recording holds, and makes the copy anew of a recording that changed since, though its size stayed.
TEST_F(ShareStore, ABuildAfterTheStoreWasTakenAwayKeepsEachCopyThatIsStillItsRecordings) {
    const auto kept = addAudio(file("kept.wav"));
    const auto changed = addAudio(file("changed.wav"));
    publish();
    const auto mirrors = reader.audioIndex();
    ASSERT_EQ(AgentShareWriter::withhold(directory), AgentShareWriter::Withholding::removed);
    replaceFile(scratch / "changed.wav", "content of CHANGED.wav");
    audio.insert_or_assign(changed, sourceOf(scratch / "changed.wav"));

    publish();
    EXPECT_EQ(reader.savedAudio(kept)->mirror, mirrors.at(kept));
    const auto remade = reader.savedAudio(changed)->mirror;
    EXPECT_NE(remade.name, mirrors.at(changed).name);
    EXPECT_EQ(readFile(directory / "AgentAudio" / remade.name), "content of CHANGED.wav");
    EXPECT_THAT(files("AgentAudio"), testing::UnorderedElementsAre(mirrors.at(kept).name, remade.name));
}

// What an update in place measures before its commit bounds what the commit writes: the log, which holds every page
// that the search indexes still had to write out of what they were given, and what the store grows by once the log
// is emptied into it. A room asked for from less leaves the disk full when the log is emptied.
TEST_F(ShareStore, AnUpdateInPlaceBoundsTheLogItsCommitWritesAndWhatTheStoreGrowsBy) {
    for (int index = 0; index < 3; ++index)
        add(fmt::format("周会 {}", index), {"预算已经批准", "下周再谈"});
    const auto sentences = [](int count) {
        std::vector<std::string> lines;
        for (int line = 0; line < count; ++line)
            lines.push_back(fmt::format("第{}句：预算评审改到下周再谈，{}", line, Uuid::random().string()));
        return lines;
    };
    const std::pair<std::string_view, std::function<void()>> updates[] = {
        {"a long recording added", [&] { add("季度会议", sentences(8000)); }},
        {"one taken back and another corrected",
         [&] {
             snapshot.recordings.erase(snapshot.recordings.begin());
             snapshot.recordings.back().segments.push_back({0, 1, std::nullopt, text::join(sentences(3000), "")});
         }},
    };
    const auto store = directory / AgentShareFormat::databaseName;
    const Path log = store.string() + "-wal";
    for (const auto& [what, change] : updates) {
        publish();
        ASSERT_EQ(std::filesystem::file_size(log), 0) << what;
        change();
        const auto before = std::int64_t(std::filesystem::file_size(store));
        ShareStoreUpdate update(store);
        ASSERT_TRUE(update.begin()) << what;
        update.write({.snapshot = &snapshot, .generation = ++generation, .generatedAt = Date{1'767'225'600}}, [] {});
        ASSERT_TRUE(update.logBound() && update.growth()) << what;
        update.commit();
        // Less the log's header.
        EXPECT_LE(std::int64_t(std::filesystem::file_size(log)) - 32, *update.logBound()) << what;
        emptyShareStoreLog(store);
        ASSERT_EQ(std::filesystem::file_size(log), 0) << what;
        EXPECT_LE(std::int64_t(std::filesystem::file_size(store)) - before, *update.growth()) << what;
    }
}

// What went leaves both search indexes within the commit either way. A few recordings leave entry by entry, and the log
// of the commit holds about what they were; where more go, each index is merged into one piece instead, which writes
// both indexes anew.
TEST_F(ShareStore, AWithdrawalOfAFewTakesOutTheirEntriesAndOneOfManyMergesTheIndexes) {
    constexpr int recordings = 160;
    const auto wordOf = [](int recording) { return fmt::format("专{}号词", recording); };
    for (int recording = 0; recording < recordings; ++recording) {
        std::vector<std::string> lines;
        for (int line = 0; line < 60; ++line)
            lines.push_back(fmt::format("第{}场第{}句：预算评审改到下周再谈，{}", recording, line, wordOf(recording)));
        add(fmt::format("周会 {}", recording), lines);
    }
    const auto all = snapshot.recordings;
    const auto store = directory / AgentShareFormat::databaseName;
    const Path log = store.string() + "-wal";
    for (const auto& [withdrawn, merged] : {std::pair(2, false), std::pair(12, true)}) {
        snapshot.recordings = all;
        publish();
        ASSERT_EQ(std::filesystem::file_size(log), 0) << withdrawn;
        const auto storeBytes = std::filesystem::file_size(store);
        // Apart from each other, as a few erased over the months are.
        for (int taken = 0; taken < withdrawn; ++taken)
            std::erase_if(snapshot.recordings, [&](const auto& each) { return each.id == all[taken * 7].id; });
        ShareStoreUpdate update(store);
        ASSERT_TRUE(update.begin());
        update.write({.snapshot = &snapshot, .generation = ++generation, .generatedAt = Date{1'767'225'600}}, [] {});
        update.commit();
        const auto logBytes = std::filesystem::file_size(log);
        if (merged)
            EXPECT_GT(logBytes, storeBytes / 3) << withdrawn;
        else
            EXPECT_LT(logBytes, storeBytes / 4) << withdrawn;
        emptyShareStoreLog(store);
        const auto files = readFile(store) + readFile(log);
        for (int taken = 0; taken < recordings; ++taken)
            EXPECT_EQ(files.contains(wordOf(taken)), taken % 7 != 0 || taken / 7 >= withdrawn)
                << withdrawn << " " << taken;
    }
}

// An entry that leaves one by one is looked for along its term's list in every piece of its index that holds the term,
// and each update adds a small piece: those are merged, level by level, and the piece of the store built whole is left
// as it was.
TEST_F(ShareStore, ThePiecesThatUpdatesAddAreMergedAndThePieceBuiltWholeKept) {
    const auto sentencesOf = [](int recording) {
        std::vector<std::string> lines;
        for (int line = 0; line < 60; ++line)
            lines.push_back(fmt::format("第{}场第{}句：预算评审改到下周再谈", recording, line));
        return lines;
    };
    for (int recording = 0; recording < 160; ++recording)
        add(fmt::format("周会 {}", recording), sentencesOf(recording));
    publish();
    // Many withdrawn at once merge each index into one piece, on a level above the others: as a store that lived long
    // has it, and a store built whole of a heavy user's library from the start.
    const auto all = snapshot.recordings;
    for (int merge = 0; merge < 3; ++merge) {
        snapshot.recordings.erase(snapshot.recordings.begin(), snapshot.recordings.begin() + 12);
        publish();
        snapshot.recordings = all;
        publish();
    }
    constexpr std::string_view indexes[] = {"docs_fts", "folded_docs_fts"};
    const auto piecesOf = [&](std::string_view index) {
        SQLiteDatabase db(directory / AgentShareFormat::databaseName, SQLiteDatabase::Access::readOnly);
        return searchIndexPieces(db, index).value();
    };
    const auto largestPiece = [](const SearchIndexLevel& level) {
        std::int64_t pages = 0;
        for (const auto& piece : level.pieces)
            pages = std::max(pages, piece.pages);
        return pages;
    };
    // The level of the largest piece, which holds it alone.
    std::map<std::string_view, SearchIndexLevel> largest;
    for (const auto index : indexes)
        largest[index] = std::ranges::max(piecesOf(index), std::ranges::less(), largestPiece);
    for (int round = 0; round < 6; ++round) {
        // Added and withdrawn again, as a recording that a take-back withdraws days after it was shared is.
        add(fmt::format("先加的周会 {}", round), sentencesOf(1000 + round));
        publish();
        add(fmt::format("后加的周会 {}", round), sentencesOf(2000 + round));
        publish();
        snapshot.recordings.erase(snapshot.recordings.end() - 2);
        publish();
        for (const auto index : indexes) {
            const auto levels = piecesOf(index);
            const auto top = std::ranges::find(levels, largest[index]);
            ASSERT_NE(top, levels.end()) << index << " " << round;
            for (auto level = levels.begin(); level + 1 < top; ++level)
                EXPECT_LE(level->pieces.size(), 1) << index << " " << round << " " << level - levels.begin();
        }
        EXPECT_THAT(titlesFound({.text = fmt::format("第{}场", 1000 + round)}), IsEmpty()) << round;
        EXPECT_THAT(titlesFound({.text = fmt::format("第{}场", 2000 + round)}), SizeIs(1)) << round;
    }
    SQLiteDatabase(directory / AgentShareFormat::databaseName, SQLiteDatabase::Access::readWriteExisting)
        .execute("INSERT INTO docs_fts(docs_fts) VALUES('integrity-check');"
                 "INSERT INTO folded_docs_fts(folded_docs_fts) VALUES('integrity-check')");
}

// A withdrawal costs what it takes out: each update merges the pieces that it adds as it writes them, so that one after
// many updates finds nothing of theirs to merge, and writes what one after none does.
TEST_F(ShareStore, AWithdrawalAfterManyUpdatesWritesWhatOneAfterNoneWrites) {
    const auto sentencesOf = [](int recording, int count) {
        std::vector<std::string> lines;
        for (int line = 0; line < count; ++line)
            lines.push_back(fmt::format("第{}场第{}句：预算评审改到下周再谈", recording, line));
        return lines;
    };
    // A few short ones, to be withdrawn, among long ones.
    for (int recording = 0; recording < 160; ++recording)
        add(fmt::format("周会 {}", recording), sentencesOf(recording, recording % 40 == 0 ? 3 : 60));
    publish();
    // Each index in one piece on a level above the others, as a heavy user's store built whole has it.
    const auto all = snapshot.recordings;
    for (int merge = 0; merge < 3; ++merge) {
        snapshot.recordings.erase(snapshot.recordings.begin() + 1, snapshot.recordings.begin() + 13);
        publish();
        snapshot.recordings = all;
        publish();
    }
    const auto store = directory / AgentShareFormat::databaseName;
    const Path log = store.string() + "-wal";
    // What the log holds at the commit of a withdrawal of one of the short ones, before it is emptied.
    const auto withdrawalBytes = [&](int recording) {
        std::erase_if(snapshot.recordings,
                      [&](const auto& each) { return each.title == fmt::format("周会 {}", recording); });
        ShareStoreUpdate update(store);
        EXPECT_TRUE(update.begin());
        update.write({.snapshot = &snapshot, .generation = ++generation, .generatedAt = Date{1'767'225'600}}, [] {});
        update.commit();
        const auto bytes = std::filesystem::file_size(log);
        emptyShareStoreLog(store);
        return bytes;
    };
    // The first merges whatever the store was left with.
    withdrawalBytes(120);
    const auto afterNone = withdrawalBytes(40);
    for (int update = 0; update < 8; ++update) {
        add(fmt::format("新周会 {}", update), sentencesOf(1000 + update, 60));
        publish();
    }
    const auto afterMany = withdrawalBytes(80);
    EXPECT_LT(afterMany, afterNone * 5 / 4) << afterNone;
    EXPECT_THAT(titlesFound({.text = "第80场"}), IsEmpty());
    EXPECT_THAT(titlesFound({.text = "第1007场"}), SizeIs(1));
}

// What a recording said before it was written again, an old title or a sentence since corrected, leaves the file with
// its take-back as what it says now does, beside a store built whole: written again alone, the old documents leave
// both indexes entry by entry, and beside many others written again in the same publication, by a merge of each.
class ShareStoreWritingAgain : public ShareStore, public testing::WithParamInterface<bool> {};

TEST_P(ShareStoreWritingAgain, WhatARecordingSaidBeforeItWasWrittenAgainLeavesTheFileWithItsTakeBack) {
    const bool besideMany = GetParam();
    for (int recording = 0; recording < 160; ++recording) {
        std::vector<std::string> lines;
        for (int line = 0; line < 60; ++line)
            lines.push_back(fmt::format("第{}场第{}句：预算评审改到下周再谈", recording, line));
        add(fmt::format("周会 {}", recording), lines);
    }
    // A word of three characters that nothing else holds is one term of each trigram index, which holds its last two
    // characters whole.
    add("鼹鼩鼱报价", {"底价八十万", "再谈"});
    add("甲方报价", {"底价七十万", "鼯鼷鼶的条款", "再谈"});
    publish();
    const auto store = directory / AgentShareFormat::databaseName;
    // The id of each index's largest piece: a merge writes it anew.
    const auto largestPieces = [&] {
        SQLiteDatabase db(store, SQLiteDatabase::Access::readOnly);
        std::vector<std::int64_t> ids;
        for (const auto index : {"docs_fts", "folded_docs_fts"}) {
            SearchIndexPiece largest{};
            const auto levels = searchIndexPieces(db, index).value();
            for (const auto& level : levels)
                for (const auto& piece : level.pieces)
                    largest = piece.pages > largest.pages ? piece : largest;
            ids.push_back(largest.id);
        }
        return ids;
    };
    const auto builtWhole = largestPieces();
    snapshot.recordings[160].title = "改过的标题";
    snapshot.recordings[161].segments[1].text = "改好的条款";
    // More than a 64th of the documents, of fewer than half the recordings.
    for (int recording = 0; besideMany && recording < 160; recording += 3)
        for (int line = 0; line < 3; ++line)
            snapshot.recordings[std::size_t(recording)].segments[std::size_t(line)].text =
                fmt::format("第{}场第{}句改过了", recording, line);
    publish();
    EXPECT_EQ(largestPieces() != builtWhole, besideMany);
    EXPECT_THAT(titlesFound({.text = "改过的"}), ElementsAre("改过的标题"));
    EXPECT_THAT(titlesFound({.text = "改好的"}), ElementsAre("甲方报价"));
    snapshot.recordings.resize(160);
    publish();
    emptyShareStoreLog(store);
    const auto files = readFile(store) + readFile(store.string() + "-wal");
    for (const std::string_view word : {"鼩鼱", "鼷鼶", "八十万", "七十万"})
        EXPECT_FALSE(files.contains(word)) << word;
    EXPECT_TRUE(files.contains("下周再谈"));
}

INSTANTIATE_TEST_SUITE_P(Alone, ShareStoreWritingAgain, testing::Values(false));
INSTANTIATE_TEST_SUITE_P(BesideMany, ShareStoreWritingAgain, testing::Values(true));

// The shared directory on a mount that can fail to read a file, as a network mount whose server does not answer.
struct ShareStoreOnAFailingDisk : ShareStore {
    const FailingDisk disk{directory};
};

// An update that cannot read the store in place to tell its layout, for a while, fails, and leaves that store to
// agents: it is not taken for one of another layout and built whole. Once the store can be read again, it is brought
// up to date in place.
TEST_F(ShareStoreOnAFailingDisk, AStoreThatCannotBeReadForAWhileStaysInPlace) {
    for (int index = 0; index < 100; ++index)
        add(fmt::format("周会 {}：{}", index, Uuid::random().string()), {"底价已经谈妥"});
    publish();
    const auto store = directory / AgentShareFormat::databaseName;
    const auto inode = [&] {
        struct stat status{};
        return ::stat(store.c_str(), &status) == 0 ? status.st_ino : ino_t(0);
    };
    const auto placed = inode();
    const auto titles = [&] {
        std::set<std::string> found;
        for (const auto& recording : snapshot.recordings)
            found.insert(reader.recording(recording.id).title);
        return found;
    };
    const auto before = titles();
    ASSERT_EQ(before.size(), 100);
    snapshot.recordings.front().title = "季度会议";

    // The pages that its schema takes come first: what lies beyond them, as the recordings' rows, cannot be read.
    const auto schemaEnds = SQLiteDatabase(store, SQLiteDatabase::Access::readOnly)
                                .value<std::int64_t>("SELECT max(rootpage) FROM sqlite_master")
                                .value() *
                            4096;
    disk.failReadsOf(store, schemaEnds, ETIMEDOUT);
    const auto failed = outcomeOf([&] { publish(); });
    disk.letReadsGo();
    ASSERT_FALSE(failed);
    EXPECT_NE(dynamic_cast<const AgentShareWriter::UnreadStore*>(&exceptionOf(failed.error())), nullptr)
        << exceptionOf(failed.error()).what();
    EXPECT_EQ(inode(), placed);
    EXPECT_EQ(reader.status().generation, generation - 1);
    EXPECT_EQ(titles(), before);

    publish();
    EXPECT_EQ(inode(), placed);
    EXPECT_TRUE(titles().contains("季度会议"));
}

TEST_F(ShareStore, AnUnsafeAudioFolderStillPublishesTheText) {
    publish();
    std::filesystem::create_directory_symlink(scratch.path(), directory / "AgentAudio");
    addAudio(file("a.wav"));
    EXPECT_ERROR(AudioFailure::unavailable, publish());
    EXPECT_THAT(titlesFound({}), ElementsAre("a.wav"));
    EXPECT_ERROR(AudioFailure::disabled, reader.checkAudio());
    EXPECT_TRUE(std::filesystem::exists(scratch / "a.wav"));
}

// Without a live store to measure, as at a first publication, a store that ran out of room is not begun again until
// the disk has more room than it had, unless it holds fewer recordings.
TEST_F(ShareStore, AStoreThatDidNotFitIsNotBuiltAgainInTheSameRoom) {
    const SmallDisk disk(directory, "1m");
    for (int index = 0; index < 40; ++index)
        add(fmt::format("周会 {}", index), std::vector(20, repeated("预算评审", 400)));
    const auto published = [&] {
        SQLiteDatabase db(directory / AgentShareFormat::databaseName, SQLiteDatabase::Access::readOnly);
        auto counted = db.statement("SELECT count(*) AS n FROM recordings");
        counted.step();
        return counted.row().get<std::int64_t>("n");
    };
    std::size_t asked = 0;
    const auto attempt = [&] {
        asked = 0;
        AgentShareWriter::write(
            snapshot, audio,
            {.directory = directory, .generation = ++generation, .awaitRecording = [&](auto) { ++asked; }});
    };
    for (int retry = 0; retry < 3; ++retry) {
        const auto tried = outcomeOf(attempt);
        ASSERT_FALSE(tried);
        EXPECT_TRUE(isOutOfSpace(exceptionOf(tried.error())));
        EXPECT_EQ(asked, retry == 0 ? snapshot.recordings.size() : 0);
        EXPECT_FALSE(std::filesystem::exists(directory / AgentShareFormat::databaseName));
    }

    const auto all = snapshot.recordings;
    snapshot.recordings.resize(1);
    attempt();
    EXPECT_EQ(published(), 1);
    snapshot.recordings = all;
    disk.resize("64m");
    attempt();
    EXPECT_EQ(published(), 40);
}

// A disk with room for the text and some of the audio, as a take-back finds it once something else has filled it.
struct ShareStoreOnASmallDisk : ShareStore {
    ShareStoreOnASmallDisk() {
        for (int index = 0; index < 12; ++index) {
            const auto path = scratch / fmt::format("周会 {}.wav", index);
            replaceFile(path, std::string(130'000 + 1000 * index, char('a' + index)));
            const auto id = addAudio(path);
            auto& recording = snapshot.recordings.back();
            for (int segment = 0; segment < 120; ++segment)
                recording.segments.push_back({10.0 * segment, 10.0 * segment + 9, std::nullopt,
                                              fmt::format("第 {} 次预算评审，{}", index * 100 + segment,
                                                          Uuid::random().string() + Uuid::random().string())});
            ids.push_back(id);
        }
    }

    AgentShareWriter::Written attempt() { return AgentShareWriter::write(snapshot, audio, {directory, ++generation}); }
    std::int64_t storeBytes() const { return std::filesystem::file_size(directory / AgentShareFormat::databaseName); }
    std::int64_t available() const { return sharedRoom::available(directory); }
    // Leaves `bytes` free, give or take a page.
    void leave(std::int64_t bytes) const {
        disk.free();
        disk.leave(bytes);
    }
    void takeBack(const Uuid& id) {
        std::erase_if(snapshot.recordings, [&](const auto& recording) { return recording.id == id.string(); });
        audio.erase(id);
    }
    std::size_t copies() const { return files("AgentAudio").size(); }

    const SmallDisk disk{directory, "24m"};
    std::vector<Uuid> ids;
};

// A publication that runs out of room leaves the disk as it found it: every audio copy that stays allowed, the live
// store that names them, and the room that its log took. Whether it fits or not, no copy of what stays shared goes.
TEST_F(ShareStoreOnASmallDisk, AnUpdateWithoutRoomKeepsEveryAudioCopyAndTheLiveStore) {
    ASSERT_EQ(attempt().audioWithoutRoom, 0);
    ASSERT_EQ(copies(), 12);
    const auto kept = reader.audioIndex();
    takeBack(ids.back());
    snapshot.recordings.front().segments.push_back({0, 1, std::nullopt, repeated("更正", 40000)});
    const auto stillShared = std::span(ids).first(ids.size() - 1);
    // Too little for the update; then about what the store takes.
    for (const auto room : {std::int64_t(16 << 10), storeBytes() + (16 << 10)}) {
        leave(room);
        const auto before = available();
        const auto tried = outcomeOf([&] { return attempt(); });
        if (room == 16 << 10)
            ASSERT_FALSE(tried);
        if (!tried) {
            const auto* noRoom = dynamic_cast<const AgentShareWriter::NoRoom*>(&exceptionOf(tried.error()));
            ASSERT_NE(noRoom, nullptr) << exceptionOf(tried.error()).what();
            EXPECT_GT(noRoom->wanted(), before);
            EXPECT_EQ(reader.audioIndex(), kept);
            EXPECT_GE(available(), before - (64 << 10));
        }
        for (const auto& id : stillShared)
            EXPECT_TRUE(outcomeOf([&] { AudioStore(directory).read(reader.savedAudio(id)->mirror, "saved-"); }))
                << room;
    }

    disk.free();
    EXPECT_EQ(attempt().audioWithoutRoom, 0);
    auto stillKept = kept;
    stillKept.erase(ids.back());
    EXPECT_EQ(reader.audioIndex(), stillKept);
    EXPECT_EQ(copies(), 11);
}

// What an update that runs out of room asks for is room with which it fits: once the user has freed as much, it is
// published, also where something else on the disk, as an agent's access log, has taken a little of it since. One that
// the disk could not hold even with all but the store and its audio copies removed says so.
TEST_F(ShareStoreOnASmallDisk, AnUpdateWithoutRoomAsksForRoomWithWhichItFits) {
    ASSERT_EQ(attempt().audioWithoutRoom, 0);
    takeBack(ids.back());
    snapshot.recordings.front().segments.push_back({0, 1, std::nullopt, repeated("更正", 40000)});
    const auto noRoomOf = [&] {
        const auto tried = outcomeOf([&] { return attempt(); });
        EXPECT_FALSE(tried);
        const auto* noRoom =
            tried ? nullptr : dynamic_cast<const AgentShareWriter::NoRoom*>(&exceptionOf(tried.error()));
        return noRoom ? std::optional(*noRoom) : std::nullopt;
    };
    leave(16 << 10);
    const auto asked = noRoomOf();
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->fitsTheDisk());
    EXPECT_LE(asked->wanted(), sharedRoom::mostAvailable(directory));
    const auto freed = asked->wanted() - (20 << 10);
    leave(freed);
    // To the page, as the disk counts it.
    ASSERT_LT(available() - freed, 4096);
    const auto written = attempt();
    EXPECT_EQ(written.audioWithoutRoom, 0);
    EXPECT_EQ(copies(), 11);
    EXPECT_THAT(reader.search({.text = "更正更正"}).hits, SizeIs(1));
    // Its log emptied into the store, which grew by what the update added, and the disk still keeps its room.
    EXPECT_EQ(std::filesystem::file_size(directory / "agent-share.sqlite-wal"), 0);
    EXPECT_GE(available(), sharedRoom::keptFree(storeBytes()));

    std::vector<std::string> sentences;
    for (int sentence = 0; sentence < 40000; ++sentence)
        sentences.push_back(fmt::format("第 {} 句：{}", sentence, Uuid::random().string() + Uuid::random().string()));
    add("长会", sentences);
    disk.free();
    const auto beyond = noRoomOf();
    ASSERT_TRUE(beyond);
    EXPECT_FALSE(beyond->fitsTheDisk());
    EXPECT_EQ(beyond->mostAvailable(), sharedRoom::mostAvailable(directory) - AudioStore::keptBytes(directory));
    EXPECT_EQ(copies(), 11);
}

// An update whose log fits on the disk but whose growth of the store, once that log is emptied into it, does not, is
// not committed: it rolls back and gives its log back, and asks for the room in which all of it fits, with which it is
// then published and its log emptied into the grown store.
TEST_F(ShareStoreOnASmallDisk, AnUpdateWhoseStoreCannotGrowIsNotCommitted) {
    ASSERT_EQ(attempt().audioWithoutRoom, 0);
    const auto before = reader.status().generation;
    std::vector<std::string> sentences;
    for (int sentence = 0; sentence < 5000; ++sentence)
        sentences.push_back(fmt::format("第 {} 句：长会纪要，{}", sentence, Uuid::random().string()));
    add("长会", sentences);
    const auto store = directory / AgentShareFormat::databaseName;
    const Path log = store.string() + "-wal";
    // What the update writes into the log, and what the store then grows by, measured by one that is rolled back.
    // Without the merge of its search indexes, for which the room left below has no room.
    const auto [logBound, growth] = [&] {
        ShareStoreUpdate update(store);
        EXPECT_TRUE(update.begin());
        update.write({.snapshot = &snapshot,
                      .generation = generation + 1,
                      .generatedAt = Date{1'767'225'600},
                      .hasRoomFor = [](std::int64_t) { return false; }},
                     [] {});
        return std::pair(update.logBound().value_or(0), update.growth().value_or(0));
    }();
    emptyShareStoreLog(store);
    ASSERT_GT(growth, 2 << 20);

    leave(logBound + (256 << 10) + growth / 2);
    const auto free = available();
    const auto tried = outcomeOf([&] { return attempt(); });
    ASSERT_FALSE(tried);
    const auto* noRoom = dynamic_cast<const AgentShareWriter::NoRoom*>(&exceptionOf(tried.error()));
    ASSERT_NE(noRoom, nullptr) << exceptionOf(tried.error()).what();
    EXPECT_GT(noRoom->wanted(), free + growth / 2);
    EXPECT_TRUE(noRoom->fitsTheDisk());
    EXPECT_EQ(reader.status().generation, before);
    EXPECT_THAT(reader.search({.text = "长会纪要"}).hits, IsEmpty());
    EXPECT_EQ(std::filesystem::file_size(log), 0);
    EXPECT_EQ(copies(), 12);

    leave(noRoom->wanted() - (20 << 10));
    EXPECT_EQ(attempt().audioWithoutRoom, 0);
    EXPECT_THAT(reader.search({.text = "长会纪要"}).hits, SizeIs(1));
    EXPECT_EQ(std::filesystem::file_size(log), 0);
    EXPECT_GE(available(), sharedRoom::keptFree(storeBytes()));
}

// A disk with room for an update that grows the store beyond the room kept beside it, and for some of the audio: what
// the last copy that fits leaves, a step of 4 KiB at a time through the size of a copy.
class ShareStoreOnASmallDiskBesideAGrowingUpdate : public ShareStoreOnASmallDisk,
                                                   public testing::WithParamInterface<int> {};

// Audio copied beside an update that grows the store leaves the room that the store takes once the update's log is
// emptied into it, and the room for what the commit still writes into that log after the copies: the log is emptied,
// and the disk still keeps its room beside the grown store, whatever room the last copy leaves.
TEST_P(ShareStoreOnASmallDiskBesideAGrowingUpdate, AudioCopiedBesideItLeavesTheStoreRoomToGrow) {
    snapshot.shareAudio = false;
    attempt();
    snapshot.shareAudio = true;
    std::vector<std::string> sentences;
    for (int sentence = 0; sentence < 5000; ++sentence)
        sentences.push_back(fmt::format("第 {} 句：长会纪要，{}", sentence, Uuid::random().string()));
    add("长会", sentences);
    const auto store = directory / AgentShareFormat::databaseName;
    // Without the merge of its search indexes, for which the room left below has no room.
    const auto [logBound, growth] = [&] {
        ShareStoreUpdate update(store);
        EXPECT_TRUE(update.begin());
        update.write({.snapshot = &snapshot,
                      .generation = generation + 1,
                      .generatedAt = Date{1'767'225'600},
                      .hasRoomFor = [](std::int64_t) { return false; }},
                     [] {});
        return std::pair(update.logBound().value_or(0), update.growth().value_or(0));
    }();
    emptyShareStoreLog(store);
    // More than the room kept beside the store before it grows.
    ASSERT_GT(growth, sharedRoom::keptFree(storeBytes()) + (1 << 20));
    // Room for the update, and beyond its growth for some of the audio.
    leave(logBound + growth + (1064 << 10) + GetParam() * (4 << 10));
    const auto written = attempt();
    ASSERT_GT(written.audioWithoutRoom, 0);
    ASSERT_LT(written.audioWithoutRoom, 12);
    EXPECT_EQ(std::filesystem::file_size(directory / "agent-share.sqlite-wal"), 0);
    EXPECT_GE(available(), sharedRoom::keptFree(storeBytes()));
    EXPECT_THAT(reader.search({.text = "长会纪要"}).hits, SizeIs(1));
    EXPECT_EQ(reader.audioIndex().size(), 12 - written.audioWithoutRoom);
    EXPECT_EQ(copies(), 12 - written.audioWithoutRoom);
    EXPECT_EQ(SQLiteDatabase(store, SQLiteDatabase::Access::readOnly)
                  .value<std::string>("PRAGMA integrity_check")
                  .value_or(""),
              "ok");
}

INSTANTIATE_TEST_SUITE_P(RoomLeftBeyondACopy, ShareStoreOnASmallDiskBesideAGrowingUpdate, testing::Range(0, 36),
                         [](const auto& info) { return fmt::format("leaving_{}_KiB_more", info.param * 4); });

// Beside the store in place, the audio that fits is copied, and what a publication that left audio out says it wants
// is room that the disk can give and that the next one can use: with the least of it one more copy is made, and with
// the room for all, every copy.
TEST_F(ShareStoreOnASmallDisk, TheAudioThatFitsIsCopiedAndTheRoomWantedIsEnoughForTheNext) {
    snapshot.shareAudio = false;
    attempt();
    snapshot.shareAudio = true;
    // The room kept beside the store, and about half of the audio.
    leave(sharedRoom::keptFree(storeBytes()) + (800 << 10));
    auto written = attempt();
    ASSERT_GT(written.audioWithoutRoom, 1);
    ASSERT_LT(written.audioWithoutRoom, 12);
    EXPECT_EQ(copies(), 12 - written.audioWithoutRoom);
    ASSERT_GT(written.roomForAll, written.roomWanted);
    EXPECT_EQ(written.storeBytes, storeBytes());
    disk.free();
    EXPECT_LE(written.roomForAll, available());
    const auto left = written.audioWithoutRoom;
    leave(written.roomWanted);
    written = attempt();
    EXPECT_LT(written.audioWithoutRoom, left);
    leave(written.roomForAll);
    EXPECT_EQ(attempt().audioWithoutRoom, 0);
    EXPECT_EQ(copies(), 12);
}

// Audio that the disk could not hold even with all but the store and the copies made removed is said to be more than
// it could ever have free, rather than asked room for.
TEST_F(ShareStore, AudioBeyondWhatTheDiskCouldHoldIsSaidToBe) {
    const SmallDisk disk(directory, "16m");
    for (int index = 0; index < 3; ++index) {
        const auto path = scratch / fmt::format("长会 {}.wav", index);
        replaceFile(path, std::string((6 << 20) + index, char('a' + index)));
        addAudio(path);
    }
    const auto written = AgentShareWriter::write(snapshot, audio, {directory, ++generation});
    ASSERT_GT(written.audioWithoutRoom, 0);
    std::int64_t copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory / "AgentAudio"))
        copies += std::int64_t(entry.file_size() + 4095) / 4096 * 4096;
    EXPECT_EQ(written.mostAvailable, sharedRoom::mostAvailable(directory) - copies);
    EXPECT_GT(written.roomForAll, written.mostAvailable);
}

TEST_F(ShareStore, ClipsAreLimitedInNumberAndAge) {
    publish();
    const AudioStore store(directory);
    for (int index = 0; index < 34; ++index)
        store.exportClip("clip", Uuid::random(), index % 2 == 0);
    const auto old = store.exportClip("clip", Uuid::random(), false);
    EXPECT_THAT(files("AgentAudio"), SizeIs(32));
    std::filesystem::last_write_time(old, std::filesystem::last_write_time(old) - 3601s);
    store.pruneExports();
    EXPECT_FALSE(std::filesystem::exists(old));
}

TEST_F(ShareStore, TheAccessLogKeepsItsNewestWholeLinesWithinItsLimit) {
    publish();
    const auto log = directory / AgentShareFormat::accessLogName;
    for (int index = 0; index < 30; ++index) {
        ASSERT_TRUE(AgentShareAccessLog::append(
            {.client = repeated("名", 100), .recordingIDs = {std::string(50'000, 'x')}, .startMS = index}, directory));
        ASSERT_LE(std::filesystem::file_size(log), AgentShareLimits::accessLogMaximumBytes);
    }
    const auto entries = AgentShareAccessLog::entries(directory);
    EXPECT_EQ(entries.size(), std::ranges::count(readFile(log), '\n'));
    EXPECT_EQ(entries.back().startMS, 29);
    EXPECT_EQ(entries.back().client, repeated("名", 80));

    AgentShareAccessLog::clear(directory);
    std::filesystem::create_symlink(file("target"), log);
    EXPECT_FALSE(AgentShareAccessLog::append({}, directory));
}

// On a real read-only mount of the shared folder, the log is still read, with its lock, and a failed clear keeps why.
TEST_F(ShareStore, TheAccessLogOnAReadOnlyFolderIsReadAndSaysWhyItCannotBeCleared) {
    const SmallDisk disk(directory, "1m");
    publish();
    disk.coverReadOnly(true);
    EXPECT_THAT(AgentShareAccessLog::entries(directory), IsEmpty());
    disk.coverReadOnly(false);
    ASSERT_TRUE(AgentShareAccessLog::append({.client = "codex", .tool = "search"}, directory));

    disk.coverReadOnly(true);
    ASSERT_THAT(AgentShareAccessLog::entries(directory), SizeIs(1));
    const auto cleared = outcomeOf([&] { AgentShareAccessLog::clear(directory); });
    ASSERT_FALSE(cleared);
    EXPECT_TRUE(isError(exceptionOf(cleared.error()), AudioFailure::audit));
    EXPECT_TRUE(isReadOnlyFileSystem(exceptionOf(cleared.error())));
    disk.coverReadOnly(false);

    // One that is not a file of its own cannot be read: that is not an empty log.
    const auto log = directory / AgentShareFormat::accessLogName;
    std::filesystem::rename(log, directory / "elsewhere.jsonl");
    std::filesystem::create_symlink(directory / "elsewhere.jsonl", log);
    EXPECT_ERROR(AudioFailure::audit, AgentShareAccessLog::entries(directory));
}

TEST_F(ShareStore, TheAccessLogAndTheMirrorsWriteTheirKeysInTheOrderOfTheirFormats) {
    const auto id = addAudio(file("a.wav"));
    publish();
    const auto mirror = reader.savedAudio(id)->mirror;
    const auto stamp = [](const AudioStamp& s) {
        return fmt::format(R"({{"device":{},"inode":{},"bytes":{},"changed":{},"nanos":{}}})", s.device, s.inode,
                           s.bytes, s.changed, s.nanos);
    };
    EXPECT_TRUE(readFile(directory / AgentShareFormat::databaseName)
                    .contains(fmt::format(R"({{"name":"{}","stamp":{},"original":{},"fingerprint":"{}"}})", mirror.name,
                                          stamp(mirror.stamp), stamp(mirror.original), mirror.fingerprint)));

    ASSERT_TRUE(AgentShareAccessLog::append({.time = Date{1'767'225'600.25},
                                             .client = "agent",
                                             .tool = "get_audio",
                                             .recordingIDs = {"a"},
                                             .query = "预算",
                                             .startMS = 10,
                                             .endMS = 20,
                                             .outcome = "allowed"},
                                            directory));
    EXPECT_EQ(readFile(directory / AgentShareFormat::accessLogName),
              R"({"time":1767225600.25,"client":"agent","tool":"get_audio","recordingIDs":["a"],"query":"预算",)"
              R"("startMS":10,"endMS":20,"outcome":"allowed"})"
              "\n");
}

TEST(AgentSharePaths, TheDeepestRootWinsAndATieGivesNone) {
    EXPECT_EQ(AgentSharePaths::normalize(" /a/./b//../c/ "), "/a/c");
    EXPECT_EQ(AgentSharePaths::normalize("/a\u200Bb"), std::nullopt);
    const std::vector<ShareProjectSummary> projects{
        {"outer", "", {"/w", "/tie"}}, {"inner", "", {"/w/p", "/w/p/"}}, {"other", "", {"/tie"}}};
    for (const auto& [folder, id] :
         {std::pair{"/w/p/src", "inner"}, {"/w/px", "outer"}, {"/tie/x", ""}, {"/elsewhere", ""}, {"w/p", ""}})
        EXPECT_EQ(AgentSharePaths::project(folder, projects).value_or(ShareProjectSummary()).id, id) << folder;
}

} // namespace
} // namespace orvane::test
