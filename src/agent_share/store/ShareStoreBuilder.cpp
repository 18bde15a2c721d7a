#include "agent_share/store/ShareStoreBuilder.h"

#include "base/FoldedText.h"
#include "base/Json.h"
#include "base/Text.h"
#include "platform/database/SQLiteDatabase.h"

#include <fmt/format.h>

#include <set>

namespace orvane {

namespace {

constexpr std::size_t segmentCharacterLimit = 2000;

constexpr auto schema = R"(
CREATE TABLE meta(key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);
CREATE TABLE audio(recording_id TEXT PRIMARY KEY NOT NULL, mirror TEXT NOT NULL);
CREATE TABLE projects(id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL);
CREATE TABLE project_paths(project_id TEXT NOT NULL REFERENCES projects(id), path TEXT NOT NULL, PRIMARY KEY(project_id, path));
CREATE TABLE recordings(
    id TEXT PRIMARY KEY NOT NULL, kind TEXT NOT NULL, title TEXT NOT NULL, recorded_at REAL NOT NULL,
    time_source TEXT NOT NULL, project_id TEXT, intent TEXT, duration REAL NOT NULL, transcript_source TEXT,
    transcript_version TEXT, summary_state TEXT, segment_count INTEGER NOT NULL, character_count INTEGER NOT NULL);
CREATE INDEX recordings_time ON recordings(recorded_at DESC, id);
CREATE TABLE segments(recording_id TEXT NOT NULL, seq INTEGER NOT NULL, start REAL, end REAL, speaker TEXT, text TEXT NOT NULL, PRIMARY KEY(recording_id, seq));
CREATE TABLE summary_items(
    recording_id TEXT NOT NULL, seq INTEGER NOT NULL, kind TEXT NOT NULL, text TEXT NOT NULL, owner TEXT, date TEXT,
    done INTEGER, refs TEXT NOT NULL, PRIMARY KEY(recording_id, seq));
CREATE TABLE docs(id INTEGER PRIMARY KEY, recording_id TEXT NOT NULL, source TEXT NOT NULL, seq INTEGER NOT NULL, start REAL, text TEXT NOT NULL);
CREATE INDEX docs_recording ON docs(recording_id);
CREATE VIRTUAL TABLE docs_fts USING fts5(text, content='docs', content_rowid='id', tokenize='trigram');
CREATE TABLE folded_docs(id INTEGER PRIMARY KEY, text TEXT NOT NULL);
CREATE VIRTUAL TABLE folded_docs_fts USING fts5(text, content='folded_docs', content_rowid='id', tokenize='trigram');
)";

// Always with a fraction.
std::string secondsText(Date date) {
    const auto digits = fmt::format("{}", date.secondsSince1970);
    return digits.find_first_of(".e") == std::string::npos ? digits + ".0" : digits;
}

void insertMeta(SQLiteDatabase& db, const ShareStoreContent& content) {
    const auto* snapshot = content.snapshot;
    const auto flag = [](bool value) { return value ? "1" : "0"; };
    const std::pair<std::string_view, std::string> rows[] = {
        {"format_version", fmt::to_string(AgentShareFormat::version)},
        {"enabled", flag(snapshot != nullptr)},
        {"generation", fmt::to_string(content.generation)},
        {"generated_at", secondsText(content.generatedAt)},
        {"share_names", flag(snapshot && snapshot->shareNames)},
        {"log_queries", flag(snapshot && snapshot->logQueries)},
        {"share_audio", flag(content.mirrors.has_value())},
    };
    for (const auto& [key, value] : rows)
        db.run("INSERT INTO meta VALUES(?,?)", {key, value});
}

// Inserts segments many to a statement, in the order given: stepping a statement is a large part of each row's cost.
class SegmentRows {
public:
    explicit SegmentRows(SQLiteDatabase& db) : db_(db), full_(db.statement(sql(batchRows))) {}

    void add(SQLiteValues row) {
        std::ranges::move(row, std::back_inserter(values_));
        if (values_.size() == batchRows * columns)
            flush();
    }

    void flush() {
        if (values_.size() == batchRows * columns) {
            full_.bind(values_);
            full_.step();
        } else if (!values_.empty()) {
            db_.run(sql(values_.size() / columns), values_);
        }
        values_.clear();
    }

private:
    static constexpr std::size_t columns = 6;
    static constexpr std::size_t batchRows = 64;

    static std::string sql(std::size_t rows) {
        std::string text = "INSERT INTO segments VALUES(?,?,?,?,?,?)";
        for (std::size_t row = 1; row < rows; ++row)
            text += ",(?,?,?,?,?,?)";
        return text;
    }

    SQLiteDatabase& db_;
    SQLiteStatement full_;
    SQLiteValues values_;
};

class RecordingInserter {
public:
    explicit RecordingInserter(SQLiteDatabase& db)
        : segmentRows_(db),
          recordings_(db.statement("INSERT INTO recordings VALUES(?,?,?,?,?,(SELECT id FROM projects WHERE id=?),"
                                   "?,?,?,?,?,?,?)")),
          summaryItems_(db.statement("INSERT INTO summary_items VALUES(?,?,?,?,?,?,?,?)")),
          docs_(db.statement("INSERT INTO docs(recording_id,source,seq,start,text) VALUES(?,?,?,?,?)")),
          segmentDocs_(db.statement("INSERT INTO docs(recording_id,source,seq,start,text) "
                                    "SELECT recording_id,'segment',seq,start,text FROM segments WHERE recording_id=? "
                                    "ORDER BY seq")) {}

    void insert(const ShareRecording& recording) {
        const auto id = text::lowercased(recording.id);
        run(docs_, {id, "title", 0, std::nullopt, recording.title});
        const auto [segmentCount, characterCount] = insertSegments(id, recording.segments);
        insertSummary(id, recording.summary);
        run(recordings_, {id, recording.kind, recording.title, recording.recordedAt, recording.timeSource,
                          recording.projectID, recording.intent, recording.duration, recording.transcriptSource,
                          recording.transcriptVersion, recording.summaryState, segmentCount, characterCount});
    }

private:
    static void run(SQLiteStatement& statement, const SQLiteValues& values) {
        statement.bind(values);
        statement.step();
    }

    // Long segments are stored in pieces, and blank ones not at all. Gives the numbers of rows and characters.
    std::pair<int, std::size_t> insertSegments(const std::string& id, const std::vector<ShareSegment>& segments) {
        int seq = 0;
        std::size_t characters = 0;
        for (const auto& segment : segments)
            for (std::string_view rest = segment.text; !rest.empty();) {
                const auto piece =
                    rest.size() <= segmentCharacterLimit ? rest : text::prefix(rest, segmentCharacterLimit);
                rest.remove_prefix(piece.size());
                if (text::isBlank(piece))
                    continue;
                segmentRows_.add({id, seq++, segment.start, segment.end, segment.speaker, piece});
                characters += text::characterCount(piece);
            }
        segmentRows_.flush();
        // One statement for all of them is much faster than one for each, and numbers them alike.
        run(segmentDocs_, {id});
        return {seq, characters};
    }

    void insertSummary(const std::string& id, const std::vector<ShareSummaryItem>& items) {
        for (std::size_t seq = 0; seq < std::min(items.size(), AgentShareLimits::summaryMaximumItems); ++seq) {
            const auto& item = items[seq];
            run(summaryItems_,
                {id, seq, item.kind, item.text, item.owner, item.date, item.done, encodeJson(item.references)});
            run(docs_, {id, "summary", seq, std::nullopt, item.text});
        }
    }

    SegmentRows segmentRows_;
    SQLiteStatement recordings_;
    SQLiteStatement summaryItems_;
    SQLiteStatement docs_;
    SQLiteStatement segmentDocs_;
};

// The window's search ignores case and diacritics, and an agent must find what the user finds with the same word. So
// each document is indexed a second time as the window's matcher folds it, under the document's id; `docs_fts` stays
// for readers that know nothing of this.
void insertFoldedDocs(SQLiteDatabase& db, const std::function<void()>& checkpoint) {
    auto documents = db.statement("SELECT id, text FROM docs ORDER BY id");
    auto folded = db.statement("INSERT INTO folded_docs VALUES(?,?)");
    for (std::size_t count = 0; documents.step(); ++count) {
        if (count % 4096 == 0)
            checkpoint();
        const auto row = documents.row();
        folded.bind({row.get<std::int64_t>("id"), FoldedText(row.get<std::string>("text")).folded()});
        folded.step();
    }
    db.execute("INSERT INTO folded_docs_fts(folded_docs_fts) VALUES('rebuild')");
}

void insertSnapshot(SQLiteDatabase& db, const ShareStoreContent& content, const std::function<void()>& checkpoint) {
    const auto& snapshot = *content.snapshot;
    for (const auto& project : snapshot.projects) {
        db.run("INSERT INTO projects VALUES(?,?)", {project.id, project.name});
        for (const auto& path : std::set(project.paths.begin(), project.paths.end()))
            db.run("INSERT INTO project_paths VALUES(?,?)", {project.id, path});
    }
    RecordingInserter inserter(db);
    for (std::size_t index = 0; index < snapshot.recordings.size(); ++index) {
        checkpoint();
        content.awaitRecording(index);
        inserter.insert(snapshot.recordings[index]);
    }
    db.execute("INSERT INTO docs_fts(docs_fts) VALUES('rebuild')");
    insertFoldedDocs(db, checkpoint);
}

void insertAudio(SQLiteDatabase& db, const std::map<Uuid, AudioMirror>& mirrors) {
    for (const auto& [id, mirror] : mirrors)
        db.run("INSERT INTO audio VALUES(?,?)", {text::lowercased(id.string()), encodeJsonInOrder(mirror)});
}

} // namespace

void buildShareStore(const Path& path, const ShareStoreContent& content, const std::function<void()>& checkpoint) {
    SQLiteDatabase db(path, SQLiteDatabase::Access::readWrite);
    // A build that fails is thrown away whole, so it needs no journal on the disk.
    // The whole store is written in one go: a cache that holds most of it saves writing pages twice.
    db.execute("PRAGMA journal_mode=MEMORY; PRAGMA foreign_keys=ON; PRAGMA cache_size=-65536; BEGIN");
    db.execute(schema);
    insertMeta(db, content);
    if (content.mirrors)
        insertAudio(db, *content.mirrors);
    if (content.snapshot)
        insertSnapshot(db, content, checkpoint);
    checkpoint();
    db.execute("COMMIT");
}

void setShareStoreAudio(const Path& path, const std::optional<std::map<Uuid, AudioMirror>>& mirrors,
                        const std::set<Uuid>& withoutRoom) {
    SQLiteDatabase db(path, SQLiteDatabase::Access::readWrite);
    db.execute("PRAGMA journal_mode=MEMORY; BEGIN; DELETE FROM audio");
    db.run("UPDATE meta SET value=? WHERE key='share_audio'", {mirrors ? "1" : "0"});
    db.run("DELETE FROM meta WHERE key=?", {std::string(audioWithoutRoomKey)});
    if (mirrors && !withoutRoom.empty()) {
        std::vector<std::string> ids;
        for (const auto& id : withoutRoom)
            ids.push_back(text::lowercased(id.string()));
        db.run("INSERT INTO meta VALUES(?,?)", {std::string(audioWithoutRoomKey), text::join(ids, " ")});
    }
    if (mirrors)
        insertAudio(db, *mirrors);
    db.execute("COMMIT");
}

} // namespace orvane
