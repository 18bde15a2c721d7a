#include "local/sharing/AgentShareSync.h"

#include "agent_share/SharedRoom.h"
#include "agent_share/store/AgentShareReader.h"
#include "agent_share/store/ShareWithdrawal.h"
#include "base/FoldedText.h"
#include "base/Json.h"
#include "base/ScopeExit.h"
#include "base/Text.h"
#include "local/library/RecordingDeletion.h"
#include "local/library/RecordingEdits.h"
#include "local/post/ProviderSpeakerNamesStore.h"
#include "local/sharing/AgentShareLibrary.h"
#include "local/sharing/AgentShareSnapshot.h"
#include "local/speakers/SpeakerStore.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/agent_share/BusyStore.h"
#include "support/agent_share/StoppedReader.h"
#include "support/base/Testing.h"
#include "support/local/TestLibrary.h"
#include "support/local/TestTranscripts.h"
#include "support/platform/FailingDisk.h"
#include "support/platform/SmallDisk.h"

#include <sys/stat.h>

#include <fstream>
#include <semaphore>
#include <sstream>

namespace orvane::test {
namespace {

using namespace testing;

class AgentShare : public Test {
protected:
    // The store file, once its log has been emptied into it after a publication.
    std::string storeBytes() const { return storeBytesIn(directory); }
    static std::string storeBytesIn(const Path& directory) {
        const auto log = directory / "agent-share.sqlite-wal";
        const auto logBytes = [&] {
            std::error_code missing;
            const auto size = std::filesystem::file_size(log, missing);
            return missing ? 0 : size;
        };
        EXPECT_TRUE(waitUntil([&] { return logBytes() == 0; }));
        return readFile(directory / AgentShareFormat::databaseName);
    }
    // Whether the store or its log holds `bytes`, once the log has been emptied into the store after a publication.
    bool storeFilesHold(std::string_view bytes) const { return storeBytes().contains(bytes); }
    std::vector<std::string> audioFiles() const {
        std::vector<std::string> names;
        for (const auto& file : std::filesystem::directory_iterator(directory / "AgentAudio"))
            names.push_back(file.path().filename());
        return names;
    }
    std::size_t mirrors() const {
        return std::size_t(std::ranges::count_if(std::filesystem::directory_iterator(directory / "AgentAudio"),
                                                 [](const auto& file) { return file.path().extension() == ".wav"; }));
    }
    void publish(const AgentShareSettings& settings) {
        sharing.updateSettings(settings);
        sync.rebuild();
    }

    static constexpr AgentShareSettings everything{.scope = AgentShareScope::all, .enabled = true, .shareAudio = true};

    TestLibrary library;
    const Path directory = library.outside("share");
    const AgentShareLibrary sharing{*library};
    AgentShareSync sync{library.shared(), directory};
    const AgentShareReader reader{directory};
};

// Every row that readers read in the store in `directory`, and the documents that both search indexes give for some
// terms, each as one line. Document ids are left out: they only join a document to its index entries.
std::vector<std::string> whatReadersRead(const Path& directory) {
    // Its check of the indexes asks for a connection that may write; it writes nothing.
    SQLiteDatabase db(directory / AgentShareFormat::databaseName, SQLiteDatabase::Access::readWrite);
    // Fails where an index does not hold exactly its documents.
    db.execute("INSERT INTO docs_fts(docs_fts) VALUES('integrity-check');"
               "INSERT INTO folded_docs_fts(folded_docs_fts) VALUES('integrity-check')");
    std::vector<std::string> lines;
    const auto add = [&](std::string_view sql, const SQLiteValues& values = {}) {
        for (const auto& row : db.rows(sql, values)) {
            std::string line(sql.substr(0, 40));
            for (const auto& value : row.values())
                line += " | " + std::visit(
                                    [](const auto& each) -> std::string {
                                        using T = std::decay_t<decltype(each)>;
                                        if constexpr (std::same_as<T, std::monostate>)
                                            return "NULL";
                                        else if constexpr (std::same_as<T, std::string>)
                                            return each;
                                        else if constexpr (std::same_as<T, Blob>)
                                            return each.bytes;
                                        else
                                            return fmt::format("{}", each);
                                    },
                                    value.storage());
            lines.push_back(std::move(line));
        }
    };
    add("SELECT * FROM meta WHERE key<>'generated_at' ORDER BY key");
    add("SELECT * FROM projects ORDER BY id");
    add("SELECT * FROM project_paths ORDER BY project_id, path");
    add("SELECT * FROM recordings ORDER BY id");
    add("SELECT * FROM segments ORDER BY recording_id, seq");
    add("SELECT * FROM summary_items ORDER BY recording_id, seq");
    add("SELECT * FROM audio ORDER BY recording_id");
    add("SELECT recording_id, source, seq, start, text FROM docs ORDER BY recording_id, source, seq");
    add("SELECT d.recording_id, d.source, d.seq, f.text FROM folded_docs f LEFT JOIN docs d ON d.id=f.id "
        "ORDER BY 1, 2, 3");
    // An entry of a document that is gone shows as one without a document.
    for (const auto* term : {"预算评审", "，秘密", "第2次", "uberprufung", "散会了", "周会 3"}) {
        add("SELECT d.recording_id, d.source, d.seq FROM (SELECT rowid AS id FROM docs_fts WHERE docs_fts MATCH ?) "
            "LEFT JOIN docs d USING(id) ORDER BY 1, 2, 3",
            {fmt::format("\"{}\"", term)});
        add("SELECT d.recording_id, d.source, d.seq FROM (SELECT rowid AS id FROM folded_docs_fts "
            "WHERE folded_docs_fts MATCH ?) LEFT JOIN docs d USING(id) ORDER BY 1, 2, 3",
            {fmt::format("\"{}\"", FoldedText(term).folded())});
    }
    const AgentShareReader reader(directory);
    for (const auto* query : {"预算", "Überprüfung 评审", "会", ""})
        for (const auto& hit : reader.search({.text = query, .limit = 25}).hits)
            lines.push_back(encodeJson(hit));
    for (const auto& project : reader.projects())
        lines.push_back(encodeJson(project));
    return lines;
}

// A publication writes again only what changed since the store that agents read; what they read of it is what a store
// built from nothing gives them, after each kind of change, and nothing of what went stays in the file.
TEST_F(AgentShare, AStoreBroughtUpToDateReadsAsOneBuiltFromNothing) {
    const auto project = sharing.createProject("Atlas");
    sharing.addProjectPath(project, "/home/user/atlas");
    std::vector<LocalRecording> recordings;
    // Each ends in a word of three characters that no other holds, which each trigram index holds as one term, with
    // its last two characters whole.
    static constexpr std::string_view words[] = {"鰀鰁鰂", "鰃鰄鰅", "鰆鰇鰈", "鰉鰊鰋",
                                                 "鰌鰍鰎", "鰏鰐鰑", "鰒鰓鰔", "鰕鰖鰗"};
    const auto secretOf = [](int number) { return fmt::format("秘密{}号，{}", number * 7919, words[number]); };
    const auto indexedOf = [](int number) { return words[number].substr(3); };
    std::map<int, ProviderPostPublication> transcripts;
    const auto transcriptOf = [&](int number, bool corrected = false) {
        const auto said = corrected ? "预算评审改到下周" : "预算评审与 Überprüfung，" + secretOf(number);
        transcripts.insert_or_assign(
            number, publishTranscript(*library, recordings[std::size_t(number)].id,
                                      {{fmt::format("第{}次：{}", number, said), 1, 2, "A"}, {"散会了", 3, 4, "B"}}));
    };
    for (int number = 0; number < 6; ++number) {
        recordings.push_back(library.add(fmt::format("周会 {}", number)));
        transcriptOf(number);
    }
    sharing.setRecordingProject(recordings[4].id, project);
    sharing.setRecordingProject(recordings[5].id, project);
    // It stays shared when its project does not.
    sharing.setChoice(recordings[5].id, AgentShareChoice::granted);
    publish({.scope = AgentShareScope::all, .enabled = true});

    int step = 0;
    const auto expectAsBuiltWhole = [&](std::string_view change) {
        SCOPED_TRACE(change);
        sync.rebuild();
        const auto whole = library.outside(fmt::format("whole-{}", ++step));
        AgentShareWriter::write(*agentShareSnapshot(*library), {}, {whole, reader.status().generation});
        EXPECT_EQ(whatReadersRead(directory), whatReadersRead(whole));
    };
    library->rename(recordings[0].id, "改名的周会");
    expectAsBuiltWhole("a rename");
    transcriptOf(1, true);
    expectAsBuiltWhole("a corrected sentence");
    transcripts.insert_or_assign(
        1, publishTranscript(*library, recordings[1].id, {{"第1次：预算评审改到下周", 1, 2, "A"}}));
    expectAsBuiltWhole("a sentence taken out");
    sharing.setChoice(recordings[2].id, AgentShareChoice::denied);
    expectAsBuiltWhole("a 不共享");
    sharing.setProjectShared(project, false);
    expectAsBuiltWhole("a project made private");
    library->softDelete(recordings[3].id);
    expectAsBuiltWhole("a move to the trash");
    const auto items = library->items();
    const auto erased = std::ranges::find(items, recordings[0].id, &LocalRecording::id);
    permanentlyDelete(*library, library->softDelete(std::span(&*erased, 1)));
    expectAsBuiltWhole("an erase");
    for (const int gone : {0, 1, 2, 3, 4}) {
        EXPECT_FALSE(storeBytes().contains(secretOf(gone))) << gone;
        EXPECT_FALSE(storeFilesHold(indexedOf(gone))) << gone;
    }
    EXPECT_TRUE(storeBytes().contains(secretOf(5)));
    sharing.setProjectShared(project, true);
    library->restore(recordings[3].id);
    expectAsBuiltWhole("a project shared again and a restore");

    // What the library holds of a recording changes without its row, nor anything else of it, changing.
    library->database().write([&](SQLiteDatabase& db) {
        db.run("UPDATE post_chunks SET result=replace(result,'散会了','散会啦') WHERE job_id IN "
               "(SELECT id FROM post_jobs WHERE recording_id=?)",
               {recordings[5].id});
    });
    expectAsBuiltWhole("a transcript changed in place");
    EXPECT_TRUE(storeBytes().contains("散会啦"));
    publish({.scope = AgentShareScope::all, .enabled = true, .shareNames = true});
    const ProviderSpeakerNamesStore names(*library);
    const auto& named = transcripts.at(5);
    names.save({.scope = named.scope(),
                .key = {named.scope(), named.documents()[0].origin, "A"},
                .catalogRevision = names.snapshot(recordings[5].id)->catalog.revision,
                .name = "张三"});
    expectAsBuiltWhole("a speaker named");
    EXPECT_TRUE(storeBytes().contains("张三"));
    // Most of them changed: the store is built whole, also of the recordings that it holds as they are.
    for (const int number : {1, 3, 4})
        library->rename(recordings[std::size_t(number)].id, fmt::format("又改名的周会 {}", number));
    expectAsBuiltWhole("most recordings renamed");
    for (int number = 6; number < 8; ++number) {
        recordings.push_back(library.add(fmt::format("周会 {}", number)));
        transcriptOf(number);
    }
    expectAsBuiltWhole("two recordings added");
    // One goes while another changes: the one that went leaves first, and what the other said before leaves with it.
    transcriptOf(6, true);
    sharing.setChoice(recordings[5].id, AgentShareChoice::denied);
    expectAsBuiltWhole("a 不共享 and a corrected sentence");
    for (const int gone : {5, 6}) {
        EXPECT_FALSE(storeBytes().contains(secretOf(gone))) << gone;
        EXPECT_FALSE(storeFilesHold(indexedOf(gone))) << gone;
    }
    // One goes, and then most of the others turn out to have changed: the store is built whole after all.
    sharing.setChoice(recordings[7].id, AgentShareChoice::denied);
    for (const int number : {1, 3, 4})
        library->rename(recordings[std::size_t(number)].id, fmt::format("第三次改名的周会 {}", number));
    expectAsBuiltWhole("one gone and most renamed");
    EXPECT_FALSE(storeBytes().contains(secretOf(7)));

    // A change of the people is read in every recording, whose rows do not change with it.
    SpeakerStore speakers(library.shared());
    const auto person = speakers.createPerson("李雷");
    for (const int number : {1, 4}) {
        const auto labelled = *names.snapshot(recordings[std::size_t(number)].id);
        const auto& scope = labelled.publication.scope();
        names.save({.scope = scope,
                    .key = {scope, labelled.publication.documents()[0].origin, "A"},
                    .catalogRevision = labelled.catalog.revision,
                    .personID = person.id,
                    .personRevision = person.revision});
    }
    expectAsBuiltWhole("a person named in two recordings");
    speakers.renamePerson(person.id, "韩梅梅", speakers.catalog().people.at(0).revision);
    expectAsBuiltWhole("a person renamed across recordings");
    // A label keeps the name that it was given, as the window shows it: a rename changes the people only.
    for (const int number : {1, 4}) {
        const auto id = recordings[std::size_t(number)].id;
        EXPECT_EQ(names.snapshot(id)->aliases.at(0).name, "李雷");
        EXPECT_EQ(reader.recording(id.string()).transcript.segments.at(0).speaker, "李雷") << number;
    }
    sharing.removeProjectPath(project, "/home/user/atlas");
    sharing.addProjectPath(project, "/home/user/atlas-moved");
    expectAsBuiltWhole("a folder moved");

    // A store of an earlier build, which knows nothing of what its recordings were built from, is built whole.
    {
        SQLiteDatabase db(directory / AgentShareFormat::databaseName, SQLiteDatabase::Access::readWrite);
        db.execute("DROP TABLE recording_digests; DELETE FROM meta WHERE key='layout'");
    }
    library->rename(recordings[1].id, "再改名");
    expectAsBuiltWhole("a rename in a store of an earlier build");
}

// A project of many recordings made private leaves both search indexes by a merge of each, and shared again is written
// with its recordings made ready beside the thread that writes the store: what agents read after each is what a store
// built from nothing gives them, and nothing of the project stays in the file while it is private.
TEST_F(AgentShare, AProjectOfManyRecordingsMadePrivateAndSharedAgainReadsAsOneBuiltFromNothing) {
    const auto project = sharing.createProject("Atlas");
    std::vector<Uuid> recordings;
    const auto secretOf = [](int number) { return fmt::format("秘密{}号", number * 7919); };
    for (int number = 0; number < 24; ++number) {
        recordings.push_back(library.add(fmt::format("周会 {}", number)).id);
        publishTranscript(*library, recordings.back(),
                          {{fmt::format("第{}次：预算评审与 Überprüfung，{}", number, secretOf(number)), 1, 2, "A"},
                           {"散会了", 3, 4, "B"}});
        // A third of them, not in the order of their ids nor of their documents.
        if (number % 3 == 1)
            sharing.setRecordingProject(recordings.back(), project);
    }
    publish({.scope = AgentShareScope::all, .enabled = true});
    const auto expectAsBuiltWhole = [&](std::string_view change) {
        SCOPED_TRACE(change);
        sync.rebuild();
        const auto whole = library.outside(fmt::format("whole-{}", change.size()));
        AgentShareWriter::write(*agentShareSnapshot(*library), {}, {whole, reader.status().generation});
        EXPECT_EQ(whatReadersRead(directory), whatReadersRead(whole));
    };

    sharing.setProjectShared(project, false);
    expectAsBuiltWhole("a project made private");
    const auto bytes = storeBytes();
    for (int number = 0; number < 24; ++number)
        EXPECT_EQ(bytes.contains(secretOf(number)), number % 3 != 1) << number;
    sharing.setProjectShared(project, std::nullopt);
    expectAsBuiltWhole("the project shared again");
    EXPECT_EQ(reader.search({.text = "uberprufung", .limit = 50}).hits.size(), 24U);
}

// A change of the library while a publication is written does not begin it again: it is committed as it was read,
// with what the change withdrew written down beside it, and the next publication brings the change. So a stream of
// changes, one while each publication is written, ends in a publication each time; agents never read what a change
// withdrew, and once the changes stop, what they read is what a store built from nothing gives them, and nothing that
// went stays in the file.
TEST_F(AgentShare, AStreamOfChangesWhilePublicationsAreWrittenStillEndsInPublications) {
    const auto atlas = sharing.createProject("Atlas");
    sharing.addProjectPath(atlas, "/home/user/secret-atlas");
    std::vector<Uuid> recordings;
    static constexpr std::string_view words[] = {"鳀鳁鳂", "鳃鳄鳅", "鳆鳇鳈", "鳉鳊鳋"};
    const ProviderSpeakerNamesStore names(*library);
    for (int number = 0; number < 4; ++number) {
        recordings.push_back(library.add(fmt::format("周会 {}", number)).id);
        const auto published = publishTranscript(*library, recordings.back(),
                                                 {{fmt::format("第{}次：{}", number, words[number]), 1, 2, "A"}});
        names.save({.scope = published.scope(),
                    .key = {published.scope(), published.documents()[0].origin, "A"},
                    .catalogRevision = names.snapshot(recordings.back())->catalog.revision,
                    .name = "张三"});
    }
    sharing.setRecordingProject(recordings[2], atlas);
    AgentShareSettings settings{.scope = AgentShareScope::all, .enabled = true, .shareNames = true};
    publish(settings);
    ASSERT_EQ(reader.transcript(recordings[0].string()).segments.at(0).speaker, "张三");

    // As the window makes them, each while a publication is written.
    const std::vector<std::pair<std::string, std::function<void()>>> changes{
        {"a rename", [&] { library->rename(recordings[0], "改名的周会"); }},
        {"names turned off",
         [&] {
             settings.shareNames = false;
             sharing.updateSettings(settings);
         }},
        {"a 不共享", [&] { sharing.setChoice(recordings[1], AgentShareChoice::denied); }},
        {"a project made private", [&] { sharing.setProjectShared(atlas, false); }},
        {"跟随默认设置", [&] { sharing.setChoice(recordings[1], AgentShareChoice::followProject); }},
        {"another rename", [&] { library->rename(recordings[3], "又改名的周会"); }},
    };
    std::size_t made = 0;
    library->faults().arm(PublicationFault::headingsRead, [&] {
        if (made < changes.size())
            changes[made++].second();
    });
    for (std::size_t round = 0; round < changes.size(); ++round) {
        SCOPED_TRACE(changes[round].first);
        const auto before = reader.status().generation;
        ASSERT_NO_THROW(sync.rebuild());
        EXPECT_EQ(made, round + 1);
        EXPECT_GT(reader.status().generation, before);
        EXPECT_TRUE(AgentShareSync::publishedWithinRights(*library, directory));
        if (round >= 1)
            EXPECT_EQ(reader.transcript(recordings[0].string()).segments.at(0).speaker, "说话人 1");
        if (round >= 3) {
            EXPECT_THROW(reader.transcript(recordings[2].string()), AgentShareReadError);
            EXPECT_THAT(reader.projects(), IsEmpty());
        }
    }
    library->faults().disarm(PublicationFault::headingsRead);

    sync.rebuild();
    const auto whole = library.outside("whole");
    AgentShareWriter::write(*agentShareSnapshot(*library), {}, {whole, reader.status().generation});
    EXPECT_EQ(whatReadersRead(directory), whatReadersRead(whole));
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(directory / AgentShareFormat::withdrawalName); }));
    EXPECT_FALSE(storeFilesHold(words[2]));
    EXPECT_THAT(storeBytes(), AllOf(Not(HasSubstr("张三")), Not(HasSubstr("secret-atlas")), HasSubstr(words[1])));
}

// The queries that the library runs while `body` runs.
std::int64_t libraryQueries(TestLibrary& library, const std::function<void()>& body) {
    std::atomic<std::int64_t> count = 0;
    library->database().read([&](SQLiteDatabase& db) { db.countStatements(&count); });
    const ScopeExit stop([&] { library->database().read([](SQLiteDatabase& db) { db.countStatements(nullptr); }); });
    body();
    return count;
}

// A publication reads from the library only what it committed since the store was written: after one rename, the
// same queries beside 60 recordings as beside 6. Where the store cannot say what it was written from, everything is
// read again, and agents read what a store built from nothing gives them.
TEST_F(AgentShare, APublicationReadsOnlyWhatTheLibraryChangedSinceTheStore) {
    std::vector<Uuid> recordings;
    const auto addRecordings = [&](int count) {
        for (int added = 0; added < count; ++added) {
            const auto number = recordings.size();
            recordings.push_back(library.add(fmt::format("周会 {}", number)).id);
            publishTranscript(*library, recordings.back(), {{fmt::format("第{}次预算评审", number), 1, 2, "A"}});
        }
    };
    addRecordings(6);
    publish({.scope = AgentShareScope::all, .enabled = true});
    const auto publishedAfter = [&](const std::function<void()>& change) {
        change();
        return libraryQueries(library, [&] { sync.rebuild(); });
    };
    const auto renamed = [&](std::size_t index) {
        return [&, index] { library->rename(recordings[index], fmt::format("改名的周会 {}", index)); };
    };
    const auto besideFew = publishedAfter(renamed(0));
    addRecordings(54);
    sync.rebuild();
    EXPECT_EQ(publishedAfter(renamed(1)), besideFew);
    EXPECT_EQ(reader.recording(recordings[1].string()).title, "改名的周会 1");

    // Reading every recording again takes more than ten queries for each.
    const auto readsAll = [&](std::int64_t queries) { return queries > 10 * std::int64_t(recordings.size()); };
    int step = 0;
    const auto expectReadWhole = [&](std::string_view change, std::int64_t queries) {
        SCOPED_TRACE(change);
        EXPECT_TRUE(readsAll(queries)) << queries;
        const auto whole = library.outside(fmt::format("whole-{}", ++step));
        AgentShareWriter::write(*agentShareSnapshot(*library), {}, {whole, reader.status().generation});
        EXPECT_EQ(whatReadersRead(directory), whatReadersRead(whole));
    };
    const auto libraryWrite = [&](std::string sql) {
        return [&, sql] { library->database().write([&](SQLiteDatabase& db) { db.execute(sql); }); };
    };
    const auto storeWrite = [&](std::string sql) {
        return [&, sql] {
            SQLiteDatabase(directory / AgentShareFormat::databaseName, SQLiteDatabase::Access::readWrite).execute(sql);
        };
    };
    expectReadWhole("names shared", publishedAfter([&] {
                        sharing.updateSettings({.scope = AgentShareScope::all, .enabled = true, .shareNames = true});
                    }));
    // As in a library put back from a copy, whose count, and every change that it names, is behind the store's: it is
    // then read whole, and its own store written.
    libraryWrite("UPDATE share_change_state SET count=count-5; UPDATE share_changes SET count=min(count,"
                 "(SELECT count FROM share_change_state))")();
    expectReadWhole("a library behind its store", publishedAfter(renamed(2)));
    libraryWrite("UPDATE share_change_state SET lineage='another'")();
    expectReadWhole("a library of another lineage", publishedAfter(renamed(3)));
    storeWrite("DELETE FROM meta WHERE key='library_change'")();
    expectReadWhole("a store of an earlier build", publishedAfter(renamed(4)));
    EXPECT_FALSE(readsAll(publishedAfter(renamed(5))));

    // A new run does not trust the store that an earlier one left: the library may have been put back since.
    AgentShareSync again(library.shared(), directory);
    library->rename(recordings[6], "新一次运行里改名");
    expectReadWhole("a new run", libraryQueries(library, [&] { again.rebuild(); }));
    EXPECT_FALSE(readsAll(publishedAfter(renamed(7))));
}

TEST_F(AgentShare, NamesAreSharedOnlyWhenAllowed) {
    const auto id = library.add().id;
    const auto published = publishTranscript(*library, id, {{"预算通过", 1, 2, "王五"}, {"散会", {}, {}, "B"}});
    const ProviderSpeakerNamesStore names(*library);
    names.save({.scope = published.scope(),
                .key = {published.scope(), published.documents()[0].origin, "王五"},
                .catalogRevision = names.snapshot(id)->catalog.revision,
                .name = "张三"});

    publish(everything);
    const auto segments = reader.transcript(id.string()).segments;
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(ShareSegment(segments[0]), (ShareSegment{1, 2, "说话人 1", "预算通过"}));
    EXPECT_EQ(ShareSegment(segments[1]), (ShareSegment{{}, {}, "说话人 2", "散会"}));
    EXPECT_THAT(storeBytes(), Not(AnyOf(HasSubstr("张三"), HasSubstr("王五"))));

    auto named = everything;
    named.shareNames = true;
    publish(named);
    EXPECT_EQ(reader.transcript(id.string()).segments[0].speaker, "张三");
}

// Names turned off and on again change the speakers alone, which a publication writes in place without reading the
// recordings again: it reads what any change of the settings makes it read, and agents read what a store built from
// nothing gives them. A name changed meanwhile is read again.
TEST_F(AgentShare, NamesTurnedOffAndOnAgainAreWrittenWithoutReadingTheRecordingsAgain) {
    const ProviderSpeakerNamesStore names(*library);
    std::vector<std::pair<Uuid, ProviderSpeakerNameIntent>> named;
    for (int number = 0; number < 12; ++number) {
        const auto id = library.add(fmt::format("周会 {}", number)).id;
        const auto published = publishTranscript(
            *library, id,
            {{fmt::format("第{}次预算评审", number), 1, 2, "王五"}, {"散会", 3, 4, "B"}, {"好", {}, {}, "王五"}});
        ProviderSpeakerNameIntent intent{.scope = published.scope(),
                                         .key = {published.scope(), published.documents()[0].origin, "王五"},
                                         .catalogRevision = names.snapshot(id)->catalog.revision,
                                         .name = "张三"};
        names.save(intent);
        named.emplace_back(id, intent);
    }
    AgentShareSettings settings{.scope = AgentShareScope::all, .enabled = true, .shareNames = true};
    publish(settings);
    const auto publishedWith = [&](bool shareNames, bool logQueries = false) {
        settings.shareNames = shareNames;
        settings.logQueries = logQueries;
        return libraryQueries(library, [&] { publish(settings); });
    };
    // What a change of the settings that changes no row of the store reads.
    const auto settingsChanged = publishedWith(true, true);
    int step = 0;
    // The digests too, by which the next publication tells the recordings that did not change.
    const auto digestsIn = [](const Path& store) {
        SQLiteDatabase db(store / AgentShareFormat::databaseName, SQLiteDatabase::Access::readOnly);
        return db.column<std::string>("SELECT recording_id || ' ' || digest FROM recording_digests ORDER BY 1");
    };
    const auto expectAsBuiltWhole = [&](std::string_view change, std::int64_t queries) {
        SCOPED_TRACE(change);
        EXPECT_LT(queries, settingsChanged + 2 * std::int64_t(named.size()));
        const auto whole = library.outside(fmt::format("whole-{}", ++step));
        AgentShareWriter::write(*agentShareSnapshot(*library), {}, {whole, reader.status().generation});
        EXPECT_EQ(whatReadersRead(directory), whatReadersRead(whole));
        EXPECT_EQ(digestsIn(directory), digestsIn(whole));
    };
    for (int round = 0; round < 2; ++round) {
        expectAsBuiltWhole("names off", publishedWith(false));
        EXPECT_FALSE(storeFilesHold("张三"));
        expectAsBuiltWhole("names on again", publishedWith(true));
        EXPECT_EQ(reader.transcript(named[0].first.string()).segments.at(2).speaker, "张三");
    }

    publishedWith(false);
    auto& [renamed, intent] = named[5];
    intent.aliasRevision = 1;
    intent.name = "李四";
    names.save(intent);
    publishedWith(true);
    const auto whole = library.outside("whole-renamed");
    AgentShareWriter::write(*agentShareSnapshot(*library), {}, {whole, reader.status().generation});
    EXPECT_EQ(whatReadersRead(directory), whatReadersRead(whole));
    EXPECT_EQ(reader.transcript(renamed.string()).segments.at(0).speaker, "李四");
    EXPECT_EQ(reader.transcript(named[4].first.string()).segments.at(0).speaker, "张三");
}

// A take-back whose revision is raised before the commit of a publication under way, and whose withdrawal is written
// after that commit, weighs what it withdraws against the store before: what the publication read as shared since is
// taken out of agents' reach by its commit.
TEST_F(AgentShare, ATakeBackAroundTheCommitOfAPublicationUnderWayWithdrawsWhatItRead) {
    const auto kept = library.add("留下的").id;
    const auto granted = library.add("共享后又收回").id;
    sharing.setChoice(granted, AgentShareChoice::denied);
    publish({.scope = AgentShareScope::all, .enabled = true});
    sharing.setChoice(granted, AgentShareChoice::granted);

    std::binary_semaphore atCommit(0);
    std::binary_semaphore commit(0);
    std::atomic<bool> held = false;
    library->faults().arm(PublicationFault::commitBegun, [&] {
        if (!held.exchange(true)) {
            atCommit.release();
            commit.acquire();
        }
    });
    std::jthread publication([&] { sync.rebuild(); });
    atCommit.acquire();
    std::atomic<bool> raised = false;
    library->faults().arm(PublicationFault::revisionRaised, [&] {
        if (raised.exchange(true))
            return;
        const auto before = reader.status().generation;
        commit.release();
        EXPECT_TRUE(waitUntil([&] { return reader.status().generation > before; }));
    });
    sharing.setChoice(granted, AgentShareChoice::denied);
    publication.join();
    library->faults().disarm(PublicationFault::commitBegun);
    library->faults().disarm(PublicationFault::revisionRaised);

    ASSERT_TRUE(raised);
    EXPECT_THROW(reader.recording(granted.string()), AgentShareReadError);
    EXPECT_NO_THROW(reader.recording(kept.string()));
    EXPECT_TRUE(AgentShareSync::publishedWithinRights(*library, directory));
}

TEST_F(AgentShare, AudioIsGoneWhenTheWriteThatWithdrawsItReturns) {
    const auto denied = library.add("甲方报价").id;
    const auto trashed = library.add("乙方报价").id;
    library.add("丙方报价");
    publish(everything);
    EXPECT_EQ(mirrors(), 3u);

    sharing.setChoice(denied, AgentShareChoice::denied);
    EXPECT_EQ(mirrors(), 2u);
    library->softDelete(trashed);
    EXPECT_EQ(mirrors(), 1u);
    sharing.updateSettings({.scope = AgentShareScope::all, .enabled = true});
    EXPECT_EQ(mirrors(), 0u);

    sync.rebuild();
    EXPECT_THAT(storeBytes(), AllOf(HasSubstr("丙方报价"), Not(HasSubstr("甲方")), Not(HasSubstr("乙方"))));
}

// A take-back that comes while a publication is written, once it has read what it publishes: the publication goes on
// and is committed, but it copies none of the audio that went, which a kill before its commit would leave beside the
// store. What it copied shows in the store's audio rows, which name each copy made for it.
TEST_F(AgentShare, ATakeBackWhileAPublicationIsWrittenHasNoCopyOfItsAudioMade) {
    const auto trashed = library.add("甲方报价").id;
    const auto kept = library.add("乙方报价").id;
    sharing.updateSettings(everything);
    library->faults().arm(PublicationFault::headingsRead, [&] { library->softDelete(trashed); });
    sync.rebuild();
    library->faults().disarm(PublicationFault::headingsRead);

    SQLiteDatabase store(directory / AgentShareFormat::databaseName, SQLiteDatabase::Access::readOnly);
    EXPECT_THAT(store.column<std::string>("SELECT recording_id FROM audio"),
                ElementsAre(text::lowercased(kept.string())));
    EXPECT_EQ(mirrors(), 1u);
    EXPECT_EQ(AgentShareSync::readableIn(directory), std::set{kept});
}

// A kill just before the commit is on the disk leaves agents nothing of what it withdraws, neither its text nor its
// audio, and all the rest as it was: the other recordings readable, through the very same audio copies, from the very
// same store, which is not copied nor rebuilt for it. The next publication leaves no trace of it in the store.
TEST_F(AgentShare, AWithdrawalTakesOnlyWhatItWithdrawsOutOfAgentsReachBeforeItIsCommitted) {
    const auto withdrawn = library.add("甲方报价").id;
    const auto kept = library.add("乙方报价").id;
    publishTranscript(*library, withdrawn, {{"底价八十万", 1, 2, "A"}});
    publishTranscript(*library, kept, {{"工期三个月", 1, 2, "B"}});
    publish(everything);
    const auto keptCopy = reader.audioIndex().at(kept);
    const auto published = storeBytes();

    struct Seen {
        std::set<Uuid> readable;
        bool sameStore = false;
        std::vector<std::string> audio;
        std::vector<ShareSearchHit> withdrawnHits;
        std::vector<ShareSearchHit> keptHits;
    };
    std::optional<Seen> beforeCommit;
    const auto watching = library->database().observeBeforeCommit({"recordings"}, [&](SQLiteDatabase&) {
        beforeCommit = Seen{AgentShareSync::readableIn(directory), storeBytes() == published, audioFiles(),
                            reader.search({.text = "底价"}).hits, reader.search({.text = "工期"}).hits};
    });
    sharing.setChoice(withdrawn, AgentShareChoice::denied);
    ASSERT_TRUE(beforeCommit.has_value());
    EXPECT_EQ(beforeCommit->readable, std::set{kept});
    EXPECT_TRUE(beforeCommit->sameStore);
    EXPECT_THAT(beforeCommit->audio, ElementsAre(keptCopy.name));
    EXPECT_THAT(beforeCommit->withdrawnHits, IsEmpty());
    EXPECT_THAT(beforeCommit->keptHits, ElementsAre(Field(&ShareSearchHit::title, "乙方报价")));
    EXPECT_THROW(reader.transcript(withdrawn.string()), AgentShareReadError);
    EXPECT_EQ(reader.transcript(kept.string()).segments.at(0).text, "工期三个月");

    sync.rebuild();
    EXPECT_THAT(storeBytes(), AllOf(HasSubstr("工期三个月"), Not(HasSubstr("甲方")), Not(HasSubstr("底价"))));
    EXPECT_EQ(reader.audioIndex().at(kept), keptCopy);
    // Once the store's log is emptied into it, after the publication.
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(directory / AgentShareFormat::withdrawalName); }));
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::is_empty(directory / ".withdrawn"); }));
}

// An agent stopped inside a read keeps the log of a take-back's publication from being emptied into the store, and
// someone removes the log and the withdrawal beside the store: what went is written down again at once, the store that
// its file holds serves none of it, and the next publication succeeds and serves none of it either; once the agent
// has gone, the log is emptied and what went leaves the file.
TEST_F(AgentShare, ATakeBackHoldsWhenItsLogAndWithdrawalAreRemovedBesideAStoppedReader) {
    const auto withdrawn = library.add("甲方报价").id;
    const auto kept = library.add("乙方报价").id;
    publishTranscript(*library, withdrawn, {{"底价八十万", 1, 2, "A"}});
    publishTranscript(*library, kept, {{"工期三个月", 1, 2, "B"}});
    publish(everything);
    const auto stored = directory / AgentShareFormat::databaseName;
    ASSERT_TRUE(storeFilesHold("底价八十万"));
    std::optional<StoppedReader> agent(std::in_place, stored);

    sharing.setChoice(withdrawn, AgentShareChoice::denied);
    sync.rebuild();
    for (const auto* suffix : {"-wal", "-shm"})
        std::filesystem::remove(stored.string() + suffix);
    std::filesystem::remove(directory / AgentShareFormat::withdrawalName);
    // SQLite opens a log before its index: an emptying begun just before the removal may open the log that is going
    // and a new index in place of the one that the agent holds its read in, and then empty the log past the agent, so
    // that the store file itself holds the take-back and nothing needs writing again.
    const bool rewritten = sync.keepWithdrawn();
    const bool written = std::filesystem::exists(directory / AgentShareFormat::withdrawalName);
    if (!rewritten || !written)
        EXPECT_THAT(storeBytes(), Not(HasSubstr("底价八十万"))) << rewritten << written;
    EXPECT_EQ(AgentShareSync::readableIn(directory), std::set{kept});
    EXPECT_THROW(reader.transcript(withdrawn.string()), AgentShareReadError);
    EXPECT_THAT(reader.search({.text = "底价"}).hits, IsEmpty());

    sync.rebuild();
    EXPECT_EQ(AgentShareSync::readableIn(directory), std::set{kept});
    EXPECT_THROW(reader.transcript(withdrawn.string()), AgentShareReadError);
    EXPECT_EQ(reader.transcript(kept.string()).segments.at(0).text, "工期三个月");
    EXPECT_FALSE(sync.keepWithdrawn());

    agent.reset();
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(directory / AgentShareFormat::withdrawalName); }));
    EXPECT_FALSE(storeFilesHold("底价八十万"));
    EXPECT_EQ(AgentShareSync::readableIn(directory), std::set{kept});
}

// The same beside a launch after the take-back's: the next run keeps what the withdrawal beside the store withdraws
// written down as the run that wrote it did, until the store file itself holds a later generation.
TEST_F(AgentShare, ATakeBackHoldsInTheNextRunWhenItsLogAndWithdrawalAreRemovedBesideAStoppedReader) {
    const auto withdrawn = library.add("甲方报价").id;
    const auto kept = library.add("乙方报价").id;
    publishTranscript(*library, withdrawn, {{"底价八十万", 1, 2, "A"}});
    publishTranscript(*library, kept, {{"工期三个月", 1, 2, "B"}});
    const auto stored = directory / AgentShareFormat::databaseName;
    std::optional<StoppedReader> agent;
    {
        AgentShareSync earlier(library.shared(), directory);
        sharing.updateSettings(everything);
        earlier.rebuild();
        ASSERT_TRUE(storeFilesHold("底价八十万"));
        agent.emplace(stored);
        sharing.setChoice(withdrawn, AgentShareChoice::denied);
        earlier.rebuild();
    }
    AgentShareSync next(library.shared(), directory);
    for (const auto* suffix : {"-wal", "-shm"})
        std::filesystem::remove(stored.string() + suffix);
    std::filesystem::remove(directory / AgentShareFormat::withdrawalName);
    // As within a run, an emptying just before the removal may have brought the store file past the take-back.
    const bool rewritten = next.keepWithdrawn();
    if (!rewritten || !std::filesystem::exists(directory / AgentShareFormat::withdrawalName))
        EXPECT_FALSE(storeBytes().contains("底价八十万")) << rewritten;
    EXPECT_EQ(AgentShareSync::readableIn(directory), std::set{kept});
    EXPECT_THROW(reader.transcript(withdrawn.string()), AgentShareReadError);
    EXPECT_THAT(reader.search({.text = "底价"}).hits, IsEmpty());

    agent.reset();
    next.rebuild();
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(directory / AgentShareFormat::withdrawalName); }));
    EXPECT_FALSE(storeFilesHold("底价八十万"));
    EXPECT_FALSE(next.keepWithdrawn());
    EXPECT_EQ(AgentShareSync::readableIn(directory), std::set{kept});
}

// Someone removes the store's log alone beside an agent stopped inside a read, whose index of the log says that it
// still holds pages: nobody can read the store as it stands, and the next publication builds it whole.
TEST_F(AgentShare, AStoreWhoseLogWentBesideAStoppedReaderIsBuiltWhole) {
    const auto recording = library.add("甲方报价").id;
    publishTranscript(*library, recording, {{"底价八十万", 1, 2, "A"}});
    publish(everything);
    const auto stored = directory / AgentShareFormat::databaseName;
    const auto published = reader.status().generation;
    const StoppedReader agent(stored);
    library->rename(recording, "改名的报价");
    sync.rebuild();
    std::filesystem::remove(stored.string() + "-wal");
    EXPECT_EQ(reader.status().state, AgentShareStatus::State::unavailable);

    sync.rebuild();
    EXPECT_EQ(reader.status().state, AgentShareStatus::State::ready);
    EXPECT_GT(reader.status().generation, published + 1);
    EXPECT_EQ(reader.recording(recording.string()).title, "改名的报价");
    EXPECT_EQ(reader.transcript(recording.string()).segments.at(0).text, "底价八十万");
}

// The emptying of a take-back's log fails for a while, as on a network folder whose server drops and comes back: it is
// tried again every few seconds, said once, and once the folder is well, what went leaves the store file and the
// withdrawal beside it goes, with no further change in the library.
TEST_F(AgentShare, ALogThatCannotBeEmptiedForAWhileIsEmptiedOnceItCanBe) {
    const FailingDisk disk(library.outside("disk"));
    const auto share = disk.mount() / "share";
    AgentShareSync failing(library.shared(), share);
    const auto withdrawn = library.add("甲方报价").id;
    const auto kept = library.add("乙方报价").id;
    publishTranscript(*library, withdrawn, {{"底价八十万", 1, 2, "A"}});
    publishTranscript(*library, kept, {{"工期三个月", 1, 2, "B"}});
    sharing.updateSettings(everything);
    failing.rebuild();
    const auto stored = share / AgentShareFormat::databaseName;
    const auto log = Path(stored.string() + "-wal");
    ASSERT_TRUE(storeBytesIn(share).contains("底价八十万"));
    // Keeps the take-back's log from being emptied, so that it is published whole before the folder fails.
    std::optional<StoppedReader> agent(std::in_place, stored);
    sharing.setChoice(withdrawn, AgentShareChoice::denied);
    failing.rebuild();

    testing::internal::CaptureStderr();
    std::optional<std::string> logged;
    const ScopeExit endCapture([&] {
        if (!logged)
            testing::internal::GetCapturedStderr();
    });
    disk.failReadsOf(log, 0, EIO);
    agent.reset();
    // Each try opens the log anew, and waits there until it is let go: a try that begins shows that the one before it
    // has ended, and failed, since the folder could not be read meanwhile (the emptying that followed the take-back may
    // be the first to fail). The third finds the folder well again.
    for (int tries = 0; tries < 3; ++tries) {
        disk.holdCallsOn(log, "open");
        ASSERT_TRUE(waitUntil([&] { return disk.heldCalls() > 0; })) << tries;
        if (tries == 2)
            disk.letReadsGo();
        disk.letCallsGo();
        ASSERT_TRUE(waitUntil([&] { return disk.heldCalls() == 0; }));
    }
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(share / AgentShareFormat::withdrawalName); }));
    const auto emptied = storeBytesIn(share);
    EXPECT_TRUE(emptied.contains("工期三个月"));
    EXPECT_FALSE(emptied.contains("底价八十万"));
    EXPECT_FALSE(failing.keepWithdrawn());
    EXPECT_EQ(AgentShareSync::readableIn(share), std::set{kept});
    logged = testing::internal::GetCapturedStderr();
    std::istringstream lines(*logged);
    int said = 0;
    for (std::string line; std::getline(lines, line);)
        said += line.contains("The share store's log could not be emptied") ? 1 : 0;
    EXPECT_EQ(said, 1) << *logged;
}

// Each way of making a project's folders private takes them out of agents' reach before its commit: the project is
// listed without them while it holds a recording that stays shared, and not at all once it holds none.
TEST_F(AgentShare, AProjectMadePrivateLeavesAgentsReachWithItsFoldersBeforeItsCommit) {
    const auto atlas = sharing.createProject("Atlas");
    sharing.addProjectPath(atlas, "/home/user/secret-atlas");
    sharing.addProjectPath(atlas, "/home/user/atlas-docs");
    const auto granted = library.add("公开").id;
    const auto follower = library.add("内部").id;
    sharing.setRecordingProject(granted, atlas);
    sharing.setRecordingProject(follower, atlas);
    sharing.setChoice(granted, AgentShareChoice::granted);
    publish(everything);
    ASSERT_THAT(reader.projects(), ElementsAre(Field(&ShareProjectSummary::paths, SizeIs(2))));

    const auto listed = [&] {
        std::vector<std::pair<std::string, std::vector<std::string>>> projects;
        for (const auto& project : reader.projects())
            projects.emplace_back(project.name, project.paths);
        return projects;
    };
    using Listed = std::vector<std::pair<std::string, std::vector<std::string>>>;
    std::vector<Listed> atCommits;
    const auto watching = library->database().observeBeforeCommit(
        {"projects", "project_paths", "recordings"}, [&](SQLiteDatabase&) { atCommits.push_back(listed()); });

    sharing.removeProjectPath(atlas, "/home/user/atlas-docs");
    sharing.setProjectShared(atlas, false);
    sharing.setChoice(granted, AgentShareChoice::denied);
    EXPECT_EQ(atCommits, (std::vector<Listed>{{{"Atlas", {"/home/user/secret-atlas"}}}, {{"Atlas", {}}}, {}}));
    EXPECT_THAT(AgentShareSync::readableIn(directory), IsEmpty());

    sync.rebuild();
    EXPECT_THAT(storeBytes(), Not(HasSubstr("secret-atlas")));
}

// An erase that a kill cuts short before its commit leaves agents no more than the library shares at any commit: one
// that they had lost is made 不共享 by the launch's recovery, one that they had not lost stays shared and readable
// until sharing follows the library, and is then made 不共享 by a commit that takes it out of their reach first.
TEST_F(AgentShare, AnEraseCutShortLeavesAgentsNoMoreThanTheLibrarySharesAndEndsUnshared) {
    sharing.updateSettings(everything);
    for (const auto point : {DeletionFault::crashBeforeJournalCommit, DeletionFault::crashAfterWithdrawal}) {
        SCOPED_TRACE(rawValue(point));
        const bool withdrawn = point == DeletionFault::crashAfterWithdrawal;
        const auto recording = library.add("季度会议");
        {
            AgentShareSync publisher(library.shared(), directory);
            publisher.rebuild();
            library->faults().stopAt(point);
            EXPECT_THROW(permanentlyDelete(*library, std::array{recording}), SimulatedFault);
        }
        EXPECT_EQ(library.reopen().erasuresUndone, (std::vector<KeptRecording>{{"季度会议", withdrawn, !withdrawn}}));
        EXPECT_TRUE(AgentShareSync::publishedWithinRights(*library, directory));
        EXPECT_EQ(AgentShareSync::readableIn(directory).contains(recording.id), !withdrawn);

        AgentShareSync publisher(library.shared(), directory);
        std::vector<bool> withinRightsAtCommits;
        const auto watching = library->database().observe({"recordings"}, [&](SQLiteDatabase&) {
            withinRightsAtCommits.push_back(AgentShareSync::publishedWithinRights(*library, directory));
        });
        EXPECT_EQ(library->unshareKeptErasures(), (std::vector<KeptRecording>{{"季度会议", true}}));
        EXPECT_THAT(withinRightsAtCommits, Each(true));
        EXPECT_EQ(withinRightsAtCommits.empty(), withdrawn);
        EXPECT_FALSE(AgentShareSync::readableIn(directory).contains(recording.id));
    }
}

// The device and inode of the file at `path`: a store built whole is put in place under another.
std::pair<dev_t, ino_t> identityOf(const Path& path) {
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return {status.st_dev, status.st_ino};
}

// How the store is kept busy while a take-back comes.
enum class Busy {
    // Another process locks the store for itself, beside a publisher of this run.
    locked,
    // After a launch, as an agent that kept the log of the last publication from being emptied ends, the first
    // connection to the store rebuilds the index of the log by reading all of it, which at a year of meetings beside
    // other work takes a minute; every other connection waits for it meanwhile.
    rebuildingLogIndex,
};

struct AgentShareBesideABusyStore : AgentShare, WithParamInterface<Busy> {};

// A take-back that finds the store busy waits for nothing and takes nothing away: what it withdraws is written down
// beside the store in place, which agents read without it once they can read again, and the next publication brings
// that store up to date in place rather than build one whole.
TEST_P(AgentShareBesideABusyStore, ATakeBackWithdrawsWithoutTakingTheStoreAway) {
    const FailingDisk disk(library.outside("disk"));
    const auto share = disk.mount() / "share";
    const auto stored = share / AgentShareFormat::databaseName;
    const auto withdrawn = library.add("甲方报价").id;
    const auto kept = library.add("乙方报价").id;
    const auto earlier = library.add("丙方报价").id;
    const auto again = library.add("丁方报价").id;
    publishTranscript(*library, withdrawn, {{"底价八十万", 1, 2, "A"}});
    publishTranscript(*library, kept, {{"工期三个月", 1, 2, "B"}});
    sharing.updateSettings(everything);
    std::optional<AgentShareSync> publisher(std::in_place, library.shared(), share);
    publisher->rebuild();
    std::optional<BusyStore> busy;
    std::set readable{kept, earlier, again};
    if (GetParam() == Busy::locked) {
        ASSERT_TRUE(storeBytesIn(share).contains("底价八十万"));
        busy.emplace(stored);
    } else {
        // The last run's take-backs, of which the withdrawal stays beside the store: the agent keeps the store file
        // at the generation that they narrow. One of them was shared again since.
        std::optional<StoppedReader> agent(std::in_place, stored);
        sharing.setChoice(earlier, AgentShareChoice::denied);
        sharing.setChoice(again, AgentShareChoice::denied);
        publisher->rebuild();
        sharing.setChoice(again, AgentShareChoice::granted);
        library->rename(kept, "乙方的报价");
        publisher->rebuild();
        readable.erase(earlier);
        publisher.emplace(library.shared(), share);
        agent.reset();
        busy.emplace(disk, stored);
    }
    const auto placed = identityOf(stored);

    sharing.setChoice(withdrawn, AgentShareChoice::denied);
    EXPECT_FALSE(publisher->withheld());
    EXPECT_FALSE(publisher->unwithdrawn());
    EXPECT_TRUE(std::filesystem::exists(share / AgentShareFormat::withdrawalName));
    busy.reset();
    const AgentShareReader agents(share);
    EXPECT_EQ(AgentShareSync::readableIn(share), readable);
    EXPECT_THROW(agents.transcript(withdrawn.string()), AgentShareReadError);
    EXPECT_THAT(agents.search({.text = "底价"}).hits, IsEmpty());
    EXPECT_EQ(agents.transcript(kept.string()).segments.at(0).text, "工期三个月");
    // What the last run withdrew that the store does not share again stays withdrawn, for a store file that still holds
    // the generation that it narrowed.
    if (GetParam() == Busy::rebuildingLogIndex)
        EXPECT_TRUE(readShareWithdrawal(share).value().recordings.contains(text::lowercased(earlier.string())));

    publisher->rebuild();
    EXPECT_EQ(identityOf(stored), placed);
    EXPECT_EQ(AgentShareSync::readableIn(share), readable);
    EXPECT_FALSE(storeBytesIn(share).contains("底价八十万"));
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(share / AgentShareFormat::withdrawalName); }));
}

INSTANTIATE_TEST_SUITE_P(Locked, AgentShareBesideABusyStore, Values(Busy::locked));
INSTANTIATE_TEST_SUITE_P(RebuildingLogIndex, AgentShareBesideABusyStore, Values(Busy::rebuildingLogIndex));

// Where the store without what was withdrawn cannot be made, as on a full disk, agents read nothing of the store until
// the next publication, and the audio copies of what stays shared stay: also where another process keeps the store
// busy meanwhile, whose connection agents would otherwise read it through once it lets go.
struct AgentShareOnAFullDisk : AgentShare, WithParamInterface<bool> {};

TEST_P(AgentShareOnAFullDisk, AWithdrawalTakesTheStoreAway) {
    const SmallDisk disk(library.outside("small"), "8m");
    AgentShareSync small(library.shared(), disk.folder());
    const auto withdrawn = library.add("甲方报价").id;
    const auto kept = library.add("乙方报价").id;
    sharing.updateSettings(everything);
    small.rebuild();
    const auto keptCopy = AgentShareReader(disk.folder()).audioIndex().at(kept);
    std::optional<BusyStore> busy;
    if (GetParam()) {
        storeBytesIn(disk.folder());
        busy.emplace(disk.folder() / AgentShareFormat::databaseName);
    }

    disk.fill();
    sharing.setChoice(withdrawn, AgentShareChoice::denied);
    busy.reset();
    EXPECT_NE(AgentShareReader(disk.folder()).status().state, AgentShareStatus::State::ready);
    EXPECT_TRUE(small.withheld());
    EXPECT_TRUE(std::filesystem::exists(disk.folder() / "AgentAudio" / keptCopy.name));

    disk.free();
    small.rebuild();
    EXPECT_EQ(AgentShareSync::readableIn(disk.folder()), std::set{kept});
}

INSTANTIATE_TEST_SUITE_P(Readable, AgentShareOnAFullDisk, Values(false));
INSTANTIATE_TEST_SUITE_P(Busy, AgentShareOnAFullDisk, Values(true));

// A store brought up to date from a copy of the live one, on a disk that has room for the copy but not for what
// changed, fails for want of room and leaves the live store as it was, with nothing beside it; once there is room, it
// is published.
TEST_F(AgentShare, AnUpdateThatRunsOutOfRoomLeavesTheLiveStoreAsItWas) {
    const SmallDisk disk(library.outside("small"), "8m");
    AgentShareSync small(library.shared(), disk.folder());
    for (int number = 0; number < 3; ++number)
        publishTranscript(*library, library.add(fmt::format("周会 {}", number)).id, {{"预算评审", 1, 2, "A"}});
    sharing.updateSettings({.scope = AgentShareScope::all, .enabled = true});
    small.rebuild();
    const auto store = disk.folder() / AgentShareFormat::databaseName;
    const auto published = readFile(store);

    std::vector<TranscriptLine> lines;
    for (int number = 0; number < 4000; ++number)
        lines.push_back({fmt::format("第{}句，预算评审改到下周再谈。", number), number * 2.0, number * 2.0 + 1, "A"});
    publishTranscript(*library, library.add("长会").id, lines);
    disk.leave(std::int64_t(published.size()) + sharedRoom::storeSlack + (256 << 10));
    try {
        small.rebuild();
        ADD_FAILURE() << "published without room";
    } catch (const std::exception& error) {
        EXPECT_TRUE(isOutOfSpace(error)) << error.what();
    }
    EXPECT_EQ(readFile(store), published);
    for (const auto& entry : std::filesystem::directory_iterator(disk.folder()))
        EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".agent-share.sqlite.")));
    EXPECT_EQ(AgentShareSync::readableIn(disk.folder()).size(), 3u);

    disk.free();
    small.rebuild();
    EXPECT_EQ(AgentShareSync::readableIn(disk.folder()).size(), 4u);
}

// A take-back on a disk with much less free than the store takes: the publication that follows brings the store up
// to date in place, with no room for a second one, and the store stays as large as it was. An agent's read keeps the
// first one's log from being emptied until just before the second is published, as where the emptying after a
// publication comes late: the disk has no room for both logs at once.
TEST_F(AgentShare, ATakeBackIsPublishedInPlaceOnADiskWithoutRoomForASecondStore) {
    const SmallDisk disk(library.outside("small"), "32m");
    AgentShareSync small(library.shared(), disk.folder());
    std::vector<Uuid> ids;
    for (int number = 0; number < 48; ++number) {
        std::vector<TranscriptLine> lines;
        for (int line = 0; line < 300; ++line)
            lines.push_back(
                {fmt::format("第{}次周会第{}句：预算评审改到下周再谈，{}号事项由财务部门和法务部门共同确认后再报。",
                             number, line, line * 7919 + number),
                 line * 2.0, line * 2.0 + 1, "A"});
        ids.push_back(library.add(fmt::format("周会 {}", number)).id);
        publishTranscript(*library, ids.back(), lines);
    }
    sharing.updateSettings({.scope = AgentShareScope::all, .enabled = true});
    small.rebuild();
    const auto live = sharedRoom::storeBytes(disk.folder());

    disk.leave(live / 4);
    std::optional<StoppedReader> agent(std::in_place, disk.folder() / AgentShareFormat::databaseName);
    sharing.setChoice(ids[0], AgentShareChoice::denied);
    small.rebuild();
    sharing.setChoice(ids[1], AgentShareChoice::denied);
    agent.reset();
    small.rebuild();
    EXPECT_EQ(AgentShareSync::readableIn(disk.folder()).size(), ids.size() - 2);
    EXPECT_LE(sharedRoom::storeBytes(disk.folder()), live + sharedRoom::storeSlack);
}

// A take-back that the end of the program cuts short before its commit, once agents have lost what it withdraws, is
// named at the next launch, since the library still shares it; one whose commit came is not, and none is named twice.
TEST_F(AgentShare, ATakeBackCutShortBeforeItsCommitIsNamedAtTheNextLaunch) {
    const auto project = sharing.createProject("Atlas");
    sharing.addProjectPath(project, "/home/user/atlas");
    const auto cutShort = library.add("甲方报价").id;
    const auto committed = library.add("乙方报价").id;
    publish(everything);
    // Stands for the death of the program once the commit's observers have run, before the commit.
    const auto killedBeforeCommit = [&](std::string_view sql, const SQLiteValues& values) {
        EXPECT_THROW(library->database().write([&](SQLiteDatabase& db) { db.run(sql, values); },
                                               [] { throw SimulatedFault("killed"); }),
                     SimulatedFault);
    };

    killedBeforeCommit("UPDATE recordings SET agent_share='denied' WHERE id=?", {cutShort});
    EXPECT_EQ(AgentShareSync::readableIn(directory), std::set{committed});
    library.reopen();
    EXPECT_EQ(AgentShareSync::undoneTakeBack(*library, directory),
              AgentShareSync::UndoneTakeBack{.titles = {"甲方报价"}});
    EXPECT_EQ(AgentShareSync::undoneTakeBack(*library, directory), std::nullopt);

    AgentShareSync next(library.shared(), directory);
    next.rebuild();
    killedBeforeCommit("DELETE FROM project_paths WHERE project_id=?", {project});
    EXPECT_THAT(reader.projects(), ElementsAre(Field(&ShareProjectSummary::paths, IsEmpty())));
    library.reopen();
    EXPECT_EQ(AgentShareSync::undoneTakeBack(*library, directory),
              AgentShareSync::UndoneTakeBack{.projects = {"Atlas"}});

    AgentShareSync last(library.shared(), directory);
    last.rebuild();
    AgentShareLibrary(*library).setChoice(committed, AgentShareChoice::denied);
    library.reopen();
    EXPECT_EQ(AgentShareSync::undoneTakeBack(*library, directory), std::nullopt);
}

// A move to 最近删除 cut short names every recording that it was to move, shared or not, and a project made private its
// name, as the user asked for them.
TEST_F(AgentShare, ATrashOrAProjectCutShortIsNamedAsTheUserAskedForIt) {
    const auto project = sharing.createProject("Atlas");
    std::vector<Uuid> batch;
    for (int index = 0; index < 4; ++index)
        batch.push_back(library.add(fmt::format("周会 {}", index)).id);
    const auto inProject = library.add("甲方报价").id;
    sharing.setRecordingProject(inProject, project);
    library.add("另一次会议");
    const auto earlier = library.add("上周移走").id;
    sharing.setChoice(batch.back(), AgentShareChoice::denied);
    library->softDelete(earlier);
    publish(everything);
    const auto killedBeforeCommit = [&](const std::function<void(SQLiteDatabase&)>& body) {
        EXPECT_THROW(library->database().write(body, [] { throw SimulatedFault("killed"); }), SimulatedFault);
    };

    killedBeforeCommit([&](SQLiteDatabase& db) {
        const auto moment = Date::now();
        for (const auto& id : batch)
            RecordingEdits::trash(db, id, moment);
    });
    library.reopen();
    EXPECT_EQ(AgentShareSync::undoneTakeBack(*library, directory),
              (AgentShareSync::UndoneTakeBack{.titles = {"周会 2", "周会 1", "周会 0"},
                                              .untrashed = {"周会 3", "周会 2", "周会 1", "周会 0"}}));

    AgentShareSync next(library.shared(), directory);
    next.rebuild();
    killedBeforeCommit(
        [&](SQLiteDatabase& db) { db.run("UPDATE projects SET inherit_share=0,shared=0 WHERE id=?", {project}); });
    library.reopen();
    EXPECT_EQ(AgentShareSync::undoneTakeBack(*library, directory),
              (AgentShareSync::UndoneTakeBack{.titles = {"甲方报价"}, .projects = {"Atlas"}}));
}

// A kill after the note of a take-back was written, before its rename, leaves it under its temporary name: agents had
// lost nothing yet, so the next launch names nothing, and removes it.
TEST_F(AgentShare, ANoteOfATakeBackThatAKillLeftUnrenamedGoesAtTheNextLaunch) {
    const auto id = library.add("甲方报价").id;
    publish(everything);
    const auto leftover = directory / fmt::format("{}.{}.tmp", AgentShareFormat::takeBackName, Uuid::random());
    std::ofstream(leftover) << encodeJson(ShareWithdrawal{.recordings = {text::lowercased(id.string())}});
    library.reopen();

    EXPECT_EQ(AgentShareSync::undoneTakeBack(*library, directory), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_EQ(AgentShareSync::readableIn(directory), std::set{id});
}

// Until a run has published, agents read the store of an earlier one: a withdrawal narrows that store as it would one
// of this run, before its commit returns, and a change that withdraws nothing leaves it.
TEST_F(AgentShare, AWithdrawalBeforeARunHasPublishedNarrowsTheStoreOfAnEarlierRun) {
    const auto renamed = library.add("甲方报价").id;
    const auto trashed = library.add("乙方报价").id;
    publish(everything);
    library.reopen();
    const AgentShareSync next(library.shared(), directory);

    library->rename(renamed, "甲方新报价");
    EXPECT_EQ(AgentShareSync::readableIn(directory), (std::set{renamed, trashed}));
    library->softDelete(trashed);
    EXPECT_THAT(AgentShareSync::readableIn(directory), Not(Contains(trashed)));
    EXPECT_EQ(mirrors(), 1u);
}

TEST_F(AgentShare, ARecreatedLibraryReplacesTheStoreOfTheOldOne) {
    library.add("机密会议");
    sharing.nextGeneration(500);
    publish(everything);

    TestLibrary recreated;
    testing::internal::CaptureStderr();
    AgentShareSync(recreated.shared(), directory).rebuild();
    // A publication begun again says why.
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("A publication is begun again, since the share store holds generation 502 already"));
    EXPECT_EQ(reader.status().state, AgentShareStatus::State::disabled);
    EXPECT_THAT(storeBytes(), Not(HasSubstr("机密会议")));
    EXPECT_EQ(mirrors(), 0u);
}

// Two take-backs are published beside an agent that keeps the log from being emptied, the program is killed and the
// log is lost, and the library is put back from a copy made before them, in which both recordings are shared: the
// launch numbers its publication beyond the generation that the withdrawal beside the store names, which then holds for
// none of it, and agents read both recordings again.
TEST_F(AgentShare, ALibraryPutBackFromACopyNeverNumbersAPublicationAsTheWithdrawalBesideTheStore) {
    const auto fifth = library.add("周会 5").id;
    const auto sixth = library.add("周会 6").id;
    const auto kept = library.add("周会 7").id;
    publish(everything);
    const auto copied =
        library.sql("SELECT generation FROM agent_share_state WHERE id=1").at(0).get<std::int64_t>("generation");
    const auto stored = directory / AgentShareFormat::databaseName;
    {
        const StoppedReader agent(stored);
        {
            // The run that is killed: nothing of it empties the log once the log is lost, as its settler, which
            // empties it a moment after each publication, would through a new index that knows no reader.
            AgentShareSync killed(library.shared(), directory);
            for (const auto& id : {sixth, fifth}) {
                sharing.setChoice(id, AgentShareChoice::denied);
                killed.rebuild();
            }
        }
        for (const auto* suffix : {"-wal", "-shm"})
            std::filesystem::remove(stored.string() + suffix);
    }
    const auto withdrawal = decodeJson<ShareWithdrawal>(readFile(directory / AgentShareFormat::withdrawalName));
    ASSERT_GT(withdrawal.generation, reader.status().generation);
    EXPECT_EQ(AgentShareSync::readableIn(directory), std::set{kept});

    library.sql("UPDATE agent_share_state SET generation=? WHERE id=1", {copied});
    for (const auto& id : {sixth, fifth})
        sharing.setChoice(id, AgentShareChoice::followProject);
    library.reopen();
    AgentShareSync launched(library.shared(), directory);
    // Until it has published, agents are told that the store is not yet up to date, not that the recordings are gone.
    const auto refusal = [&]() -> std::optional<AgentShareStatus> {
        try {
            reader.recording(fifth.string());
        } catch (const AgentShareReadError& error) {
            return error.status().value_or(AgentShareStatus{.reason = error.what()});
        }
        return std::nullopt;
    }();
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->message(), "共享库暂不可用：Orvane 正在更新共享库，请稍后再试。");
    EXPECT_EQ(reader.recording(kept.string()).title, "周会 7");
    launched.rebuild();
    EXPECT_GT(reader.status().generation, withdrawal.generation);
    EXPECT_TRUE(waitUntil([&] { return AgentShareSync::readableIn(directory) == std::set{fifth, sixth, kept}; }));
    EXPECT_EQ(reader.recording(fifth.string()).title, "周会 5");
}

TEST_F(AgentShare, APrivateProjectKeepsItsFoldersAndItsRecordingsPrivate) {
    const auto project = sharing.createProject(" Atlas ");
    EXPECT_ERROR(AgentShareError::conflict, sharing.createProject("ATLAS"));
    EXPECT_ERROR(AgentShareError::invalidProjectName, sharing.renameProject(project, "a\tb"));
    EXPECT_ERROR(AgentShareError::invalidPath, sharing.addProjectPath(project, "/src/.."));
    sharing.addProjectPath(project, "/src/./atlas/");
    const auto granted = library.add("公开").id;
    const auto follower = library.add("内部").id;
    sharing.setRecordingProject(granted, project);
    sharing.setRecordingProject(follower, project);
    sharing.setChoice(granted, AgentShareChoice::granted);
    EXPECT_ERROR(LocalLibraryError::notFound, sharing.setNoteIntent(granted, NoteIntent::idea));
    sharing.setRecordingKind(granted, RecordingKind::note);
    sharing.setNoteIntent(granted, NoteIntent::idea);
    sharing.setProjectShared(project, false);
    EXPECT_THAT(sharing.projects(), ElementsAre(LibraryProject{project, "Atlas", false, {"/src/atlas"}, 1, 1}));

    publish(everything);
    ASSERT_EQ(reader.projects().size(), 1u);
    EXPECT_THAT(reader.projects()[0].paths, IsEmpty());
    EXPECT_EQ(reader.recording(granted.string()).intent, "idea");

    sharing.deleteProject(project);
    sync.rebuild();
    EXPECT_THAT(reader.search({}).hits, ElementsAre(Field(&ShareSearchHit::title, "公开")));
}

TEST_F(AgentShare, UnreadableSettingsShareNothing) {
    publish(everything);
    library.sql(R"(UPDATE agent_share_settings SET payload='{"enabled":true}')");
    sync.rebuild();
    EXPECT_EQ(reader.status().state, AgentShareStatus::State::disabled);
}

} // namespace
} // namespace orvane::test
