#include "agent_share/store/ShareStoreBuilder.h"

#include "agent_share/store/SearchIndexPieces.h"
#include "base/FoldedText.h"
#include "base/Json.h"
#include "base/Log.h"
#include "base/Numbers.h"
#include "base/Sha256.h"
#include "base/Task.h"
#include "base/Text.h"
#include "platform/database/SQLiteDatabase.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <ranges>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace orvane {

namespace {

constexpr std::size_t segmentCharacterLimit = 2000;

// Both search indexes take out what is withdrawn entry by entry (secure-delete), and each entry is looked for in every
// piece of the index that holds its term: an index merges the pieces of one level once it has four of them, rather
// than FTS5's sixteen, so that the pieces that updates add stay few.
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
CREATE TABLE segments(recording_id TEXT NOT NULL, seq INTEGER NOT NULL, start REAL, end REAL, speaker TEXT, text TEXT NOT NULL, numbered_speaker TEXT, PRIMARY KEY(recording_id, seq));
CREATE TABLE summary_items(
    recording_id TEXT NOT NULL, seq INTEGER NOT NULL, kind TEXT NOT NULL, text TEXT NOT NULL, owner TEXT, date TEXT,
    done INTEGER, refs TEXT NOT NULL, PRIMARY KEY(recording_id, seq));
CREATE TABLE docs(id INTEGER PRIMARY KEY, recording_id TEXT NOT NULL, source TEXT NOT NULL, seq INTEGER NOT NULL, start REAL, text TEXT NOT NULL);
CREATE INDEX docs_recording ON docs(recording_id);
CREATE VIRTUAL TABLE docs_fts USING fts5(text, content='docs', content_rowid='id', tokenize='trigram');
CREATE TABLE folded_docs(id INTEGER PRIMARY KEY, text TEXT NOT NULL);
CREATE VIRTUAL TABLE folded_docs_fts USING fts5(text, content='folded_docs', content_rowid='id', tokenize='trigram');
CREATE TABLE recording_digests(recording_id TEXT PRIMARY KEY NOT NULL, digest TEXT NOT NULL, inputs TEXT);
INSERT INTO docs_fts(docs_fts, rank) VALUES('secure-delete', 1);
INSERT INTO folded_docs_fts(folded_docs_fts, rank) VALUES('secure-delete', 1);
INSERT INTO docs_fts(docs_fts, rank) VALUES('crisismerge', 4);
INSERT INTO folded_docs_fts(folded_docs_fts, rank) VALUES('crisismerge', 4);
)";

// The documents of the recordings in a JSON list, and those of a JSON list of their ids, as each search index holds
// them, in the order of their ids: an index writes out what it was told so far as a piece of its own whenever it is
// told of a document before the last, and a recording's documents follow its id, not those of the recordings before
// it, so that one piece for each recording would be written, and merged with the others, many times over.
struct SearchIndex {
    std::string_view name;
    std::string_view documentsSQL;
    std::string_view changedSQL;
};
constexpr SearchIndex searchIndexes[] = {
    {"docs_fts", "SELECT id, text FROM docs WHERE recording_id IN (SELECT value FROM json_each(?)) ORDER BY id",
     "SELECT id, text FROM docs WHERE id IN (SELECT value FROM json_each(?)) ORDER BY id"},
    {"folded_docs_fts",
     "SELECT f.id, f.text FROM folded_docs f JOIN docs d ON d.id=f.id "
     "WHERE d.recording_id IN (SELECT value FROM json_each(?)) ORDER BY f.id",
     "SELECT id, text FROM folded_docs WHERE id IN (SELECT value FROM json_each(?)) ORDER BY id"},
};

// What each search index holds in memory while a store is built whole, before it writes it out.
constexpr std::int64_t buildHashBytes = 8 << 20;

// A store built whole is written under a temporary name, and one that fails is thrown away whole, so it needs no
// journal; it is flushed once, before it is renamed in (AgentShareWriter), not at each commit.
constexpr std::string_view draftPragmas = "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; ";

// The live store is written in place, in WAL mode: a reader reads the generation before the commit or the one after
// it, and a kill rolls back what it had begun. What goes is overwritten as it goes, in the tables and in both search
// indexes alike (secure-delete, in the schema). The log is emptied into the store after the publication
// (emptyShareStoreLog), not at its commit, which its caller may hold a lock for.
constexpr std::string_view livePragmas = "PRAGMA foreign_keys=ON; PRAGMA secure_delete=ON; PRAGMA cache_size=-65536; "
                                         "PRAGMA wal_autocheckpoint=0; PRAGMA synchronous=FULL; "
                                         "PRAGMA journal_size_limit=0; ";

// A connection that writes the live store. Its log stays beside it when the last connection closes: a reader needs it
// there and cannot always create it, as on a full disk or in a folder that cannot be changed. What the log holds stays
// in it as well, until the emptying that follows a publication takes it into the store and removes the withdrawal of
// the store before under the lock under which it makes the log empty (settleShareStoreLog): an emptied log beside that
// withdrawal would say that the log may have been lost.
SQLiteDatabase liveConnection(const Path& path) {
    // It may wait for the log of the last publication to be emptied.
    SQLiteDatabase db(path, SQLiteDatabase::Access::readWriteExisting, std::chrono::minutes(1));
    db.keepLogFiles();
    db.leaveLogUnemptiedOnClose();
    db.execute(livePragmas);
    return db;
}

// The key in `meta` of the state of the library that the store was written from (ShareSnapshot::libraryChange).
constexpr auto libraryChangeKey = "library_change";

// Names the schema, so that a store of another layout is never updated in place.
const std::string& layoutDigest() {
    static const auto digest = sha256Hex(schema);
    return digest;
}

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
        {"layout", layoutDigest()},
    };
    for (const auto& [key, value] : rows)
        db.run("INSERT INTO meta VALUES(?,?)", {key, value});
    if (snapshot && !snapshot->libraryChange.empty())
        db.run("INSERT INTO meta VALUES(?,?)", {std::string(libraryChangeKey), snapshot->libraryChange});
}

// The rows of one recording, as the store holds them.
struct RecordingRows {
    std::string id;
    SQLiteValues recording;
    std::vector<SQLiteValues> segments;
    std::vector<SQLiteValues> summaryItems;

    // Names every value of these rows: a store that holds the recording under the same digest holds these very rows.
    std::string digest() const {
        SQLiteRowsDigest digest;
        digest.add(recording);
        for (const auto* rows : {&segments, &summaryItems}) {
            digest.addCount(rows->size());
            std::ranges::for_each(*rows, [&](const auto& row) { digest.add(row); });
        }
        return digest.finishHex();
    }
};

// Long segments are stored in pieces, and blank ones not at all. A recording names its project only where the store
// lists it.
RecordingRows rowsOf(const ShareRecording& recording, const std::set<std::string>& listedProjects) {
    RecordingRows rows{.id = text::lowercased(recording.id)};
    std::size_t characters = 0;
    for (const auto& segment : recording.segments)
        for (std::string_view rest = segment.text; !rest.empty();) {
            const auto piece = rest.size() <= segmentCharacterLimit ? rest : text::prefix(rest, segmentCharacterLimit);
            rest.remove_prefix(piece.size());
            if (text::isBlank(piece))
                continue;
            rows.segments.push_back({rows.id, std::ssize(rows.segments), segment.start, segment.end, segment.speaker,
                                     piece, segment.numberedSpeaker});
            characters += text::characterCount(piece);
        }
    const auto& items = recording.summary;
    for (std::size_t seq = 0; seq < std::min(items.size(), AgentShareLimits::summaryMaximumItems); ++seq) {
        const auto& item = items[seq];
        rows.summaryItems.push_back(
            {rows.id, seq, item.kind, item.text, item.owner, item.date, item.done, encodeJson(item.references)});
    }
    const auto project = recording.projectID.and_then(
        [&](const std::string& id) { return listedProjects.contains(id) ? std::optional(id) : std::nullopt; });
    rows.recording = {rows.id,
                      recording.kind,
                      recording.title,
                      recording.recordedAt,
                      recording.timeSource,
                      project,
                      recording.intent,
                      recording.duration,
                      recording.transcriptSource,
                      recording.transcriptVersion,
                      recording.summaryState,
                      std::ssize(rows.segments),
                      characters};
    return rows;
}

// One row of `docs`: a recording's title, one of its segments or one of its summary items.
struct Document {
    std::string source;
    std::int64_t seq = 0;
    SQLiteValue start;
    SQLiteValue text;

    bool operator==(const Document&) const = default;
};

// The documents of these rows, in the order in which a store built whole numbers them.
std::vector<Document> documentsOf(const RecordingRows& rows) {
    std::vector<Document> documents{{"title", 0, {}, rows.recording[2]}};
    for (const auto& segment : rows.segments)
        documents.push_back({"segment", *segment[1].as<std::int64_t>(), segment[2], segment[5]});
    for (const auto& item : rows.summaryItems)
        documents.push_back({"summary", *item[1].as<std::int64_t>(), {}, item[3]});
    return documents;
}

// An update that writes or withdraws as many recordings as this is worth the threads and the memory that make it cost
// less for each: a few, as after a rename, are not.
constexpr std::size_t manyRecordings = 8;

// The window's search ignores case and diacritics, and an agent must find what the user finds with the same word.
// So each document is indexed a second time as the window's matcher folds it, under the document's id; `docs_fts`
// stays for readers that know nothing of this.
std::string foldedForSearch(const std::string& text) {
    return FoldedText(text).folded();
}

// A recording to be written, made ready: its rows, their digest, and each of its documents folded for search, in the
// order of documentsOf().
struct PreparedRecording {
    RecordingRows rows;
    std::string digest;
    std::vector<std::string> folded;
};

PreparedRecording prepare(const ShareStoreContent& content, std::size_t index, const std::set<std::string>& listed) {
    content.awaitRecording(index);
    PreparedRecording prepared{rowsOf(content.snapshot->recordings[index], listed)};
    prepared.digest = prepared.rows.digest();
    for (const auto& document : documentsOf(prepared.rows))
        prepared.folded.push_back(foldedForSearch(document.text.as<std::string>().value_or(std::string())));
    return prepared;
}

// Makes the recordings that an update writes ready on threads of its own, a few ahead of the one thread that writes
// the store, which takes them in order: awaiting each as it is filled in, its rows, digests and folded texts are much
// of what writing them costs beside the search indexes, which only that thread can write, and it writes each as soon
// as it is ready. A failure, as of the filling, is thrown where its recording is taken.
class RecordingPreparation {
public:
    RecordingPreparation(const ShareStoreContent& content, const std::vector<std::size_t>& indexes,
                         const std::set<std::string>& listed)
        : content_(content), indexes_(indexes), listed_(listed), slots_(indexes.size()) {
        // A few recordings, as after a rename, are made ready as they are taken.
        if (indexes.size() < manyRecordings)
            return;
        const auto count = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, mostThreads);
        for (std::size_t thread = 0; thread < count; ++thread)
            threads_.emplace_back([this] { work(); });
    }

    ~RecordingPreparation() {
        {
            const std::scoped_lock lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
    }

    RecordingPreparation(const RecordingPreparation&) = delete;
    RecordingPreparation& operator=(const RecordingPreparation&) = delete;

    // The recording at `position` of the indexes given, once; in their order.
    PreparedRecording take(std::size_t position) {
        if (threads_.empty())
            return prepare(content_, indexes_[position], listed_);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slots_[position].done; });
        auto& slot = slots_[position];
        if (slot.failure)
            std::rethrow_exception(slot.failure);
        auto prepared = std::move(*slot.prepared);
        slot.prepared.reset();
        taken_ = position + 1;
        lock.unlock();
        changed_.notify_all();
        return prepared;
    }

private:
    static constexpr std::size_t mostThreads = 4;
    // How far the threads go ahead of the writer: what is ready and not taken is held in memory.
    static constexpr std::size_t ahead = 32;

    struct Slot {
        bool done = false;
        std::optional<PreparedRecording> prepared;
        std::exception_ptr failure;
    };

    void work() {
        for (;;) {
            std::size_t position = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return ending_ || next_ >= slots_.size() || next_ < taken_ + ahead; });
                if (ending_ || next_ >= slots_.size())
                    return;
                position = next_++;
            }
            Slot slot{.done = true};
            try {
                slot.prepared = prepare(content_, indexes_[position], listed_);
            } catch (...) {
                slot.failure = std::current_exception();
            }
            {
                const std::scoped_lock lock(mutex_);
                slots_[position] = std::move(slot);
            }
            changed_.notify_all();
        }
    }

    const ShareStoreContent& content_;
    const std::vector<std::size_t>& indexes_;
    const std::set<std::string>& listed_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    std::size_t next_ = 0;
    std::size_t taken_ = 0;
    bool ending_ = false;
    // Last, so that they are joined before the rest goes.
    std::vector<std::jthread> threads_;
};

// Inserts rows into a table many to a statement, in the order given: stepping a statement is a large part of each
// row's cost.
class RowBatches {
public:
    RowBatches(SQLiteDatabase& db, std::string_view table, std::size_t columns)
        : db_(db), table_(table), columns_(columns), full_(db.statement(sql(batchRows))) {}

    void add(SQLiteValues row) {
        std::ranges::move(row, std::back_inserter(values_));
        if (values_.size() == batchRows * columns_)
            flush();
    }

    void flush() {
        if (values_.size() == batchRows * columns_) {
            full_.bind(values_);
            full_.step();
        } else if (!values_.empty()) {
            db_.run(sql(values_.size() / columns_), values_);
        }
        values_.clear();
    }

private:
    static constexpr std::size_t batchRows = 64;

    std::string sql(std::size_t rows) const {
        std::string row = "(?";
        for (std::size_t column = 1; column < columns_; ++column)
            row += ",?";
        row += ")";
        std::string text = fmt::format("INSERT INTO {} VALUES{}", table_, row);
        for (std::size_t each = 1; each < rows; ++each)
            text += "," + row;
        return text;
    }

    SQLiteDatabase& db_;
    std::string table_;
    std::size_t columns_;
    SQLiteStatement full_;
    SQLiteValues values_;
};

// A withdrawal leaves the search indexes entry by entry, or by a merge of each index into one piece, whichever costs
// less in what it writes and in processor together, each weighed against the same for one recording withdrawn entry by
// entry. At 300 transcribed hours a merge writes some 100 MB in under half a second of processor; entry by entry a
// recording writes 1 to 5 MB in 0.2 to 2 s, more the larger the index and the more pieces it has, since each entry is
// looked for along its term's list of documents in every piece that holds the term. So a merge costs less once more
// than this share of the documents goes: at 300 hours, some nine recordings.
constexpr std::int64_t entryByEntryShare = 64;

// Each search index holds what it is told in memory up to FTS5's 1 MiB before it writes that out as a piece of its
// own, which it soon merges with the others: for the many documents of a large update, or the many that a large
// withdrawal takes out, each is then written several times over. While they are told, it holds more; once they are,
// it holds what it held before, which the index keeps in its configuration, as every writer of the store reads it.
class IndexMemory {
public:
    IndexMemory(SQLiteDatabase& db, bool large) : db_(large ? &db : nullptr) {
        if (db_)
            set(largeBytes);
    }
    ~IndexMemory() {
        // A failure fails the transaction, which then leaves nothing of either; one rolled back already is not
        // written outside it.
        if (db_ && db_->inTransaction())
            bestEffort("sharing", [&] { set(usualBytes); });
    }
    IndexMemory(const IndexMemory&) = delete;
    IndexMemory& operator=(const IndexMemory&) = delete;

private:
    static constexpr int usualBytes = 1 << 20;
    static constexpr int largeBytes = 16 << 20;

    void set(int bytes) {
        for (const auto& index : searchIndexes)
            db_->run(fmt::format("INSERT INTO {0}({0}, rank) VALUES('hashsize', ?)", index.name), {bytes});
    }

    SQLiteDatabase* db_;
};

// Writes recordings into a store, and takes them out again. Its documents go into both search indexes with them, or,
// where a whole store is being built, all at once at its end (indexAll).
class RecordingWriter {
public:
    explicit RecordingWriter(SQLiteDatabase& db)
        : db_(db),
          segmentRows_(db, "segments", 7),
          recordings_(db.statement("INSERT INTO recordings VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)")),
          summaryItems_(db.statement("INSERT INTO summary_items VALUES(?,?,?,?,?,?,?,?)")),
          docs_(db.statement("INSERT INTO docs(recording_id,source,seq,start,text) VALUES(?,?,?,?,?)")),
          segmentDocs_(db.statement("INSERT INTO docs(recording_id,source,seq,start,text) "
                                    "SELECT recording_id,'segment',seq,start,text FROM segments WHERE recording_id=? "
                                    "ORDER BY seq")),
          digests_(db.statement("INSERT INTO recording_digests VALUES(?,?,?)")) {}

    // `inputs` names what the library made them from, where that is known. A recording written again keeps the
    // documents that stay as they were (remove), with their entries: only the others are written, and indexed where
    // `indexNow` by indexWritten().
    void insert(const RecordingRows& rows, const std::string& digest, const std::string& inputs, bool indexNow,
                const std::vector<std::string>* folded = nullptr) {
        std::ranges::for_each(rows.segments, [&](const auto& row) { segmentRows_.add(row); });
        segmentRows_.flush();
        for (const auto& item : rows.summaryItems)
            run(summaryItems_, item);
        run(recordings_, rows.recording);
        run(digests_, {rows.id, digest, inputs.empty() ? SQLiteValue() : SQLiteValue(inputs)});
        const auto kept = indexNow ? storedDocuments(rows.id) : StoredDocuments();
        if (kept.empty()) {
            run(docs_, {rows.id, "title", 0, std::nullopt, rows.recording[2]});
            // One statement for all of them is much faster than one for each, and numbers them alike.
            run(segmentDocs_, {rows.id});
            for (const auto& item : rows.summaryItems)
                run(docs_, {rows.id, "summary", item[1], std::nullopt, item[3]});
            if (indexNow && folded) {
                insertFolded(rows, *folded);
                foldedRecordings_.push_back(rows.id);
            } else if (indexNow) {
                unindexedRecordings_.push_back(rows.id);
            }
            return;
        }
        for (const auto& document : documentsOf(rows))
            if (!holds(kept, document))
                unindexedDocuments_.push_back(*db_.value<std::int64_t>(
                    "INSERT INTO docs(recording_id,source,seq,start,text) VALUES(?,?,?,?,?) RETURNING id",
                    {rows.id, document.source, document.seq, document.start, document.text}));
    }

    // Indexes what insert() wrote since, all in one statement for each index: each statement that writes an index
    // adds a piece to it, which the index soon merges with the others, so that one for each recording would write
    // the pieces of a large update many times over.
    void indexWritten(const std::function<void()>& checkpoint) {
        constexpr std::string_view ofRecordings = "recording_id IN (SELECT value FROM json_each(?))";
        constexpr std::string_view ofDocuments = "id IN (SELECT value FROM json_each(?))";
        if (!unindexedRecordings_.empty())
            fold(ofRecordings, {encodeJson(unindexedRecordings_)}, checkpoint);
        if (!unindexedDocuments_.empty())
            fold(ofDocuments, {encodeJson(unindexedDocuments_)}, checkpoint);
        auto recordings = std::move(unindexedRecordings_);
        recordings.insert(recordings.end(), foldedRecordings_.begin(), foldedRecordings_.end());
        const IndexMemory memory(db_, recordings.size() >= manyRecordings);
        if (!recordings.empty())
            index(ofRecordings, {encodeJson(recordings)});
        if (!unindexedDocuments_.empty())
            index(ofDocuments, {encodeJson(unindexedDocuments_)});
        unindexedRecordings_.clear();
        foldedRecordings_.clear();
        unindexedDocuments_.clear();
    }

    // Takes out the recordings that went and the old rows of those that are written again (`replaced`, with the
    // rows that they are written with), but for the documents of these that stay as they were, which keep their
    // entries. Nothing of either stays in the file once the transaction commits: a few leave each index entry by entry
    // (FTS5's secure-delete), each entry at a cost that grows with the index; where they are more of it, and the disk
    // has room for it (`hasRoomFor`), each index is only told that they went, at no cost for each, and is then merged
    // into one piece, which leaves that out. An old document only told to have gone would stay in the piece of the
    // store built whole, which nothing merges, and a take-back of its recording later could not take it out: the store
    // no longer holds its text, which its entries are found by.
    void remove(const std::vector<std::string>& gone, const std::map<std::string, RecordingRows>& replaced,
                const std::function<bool(std::int64_t)>& hasRoomFor) {
        auto ids = gone;
        std::vector<std::int64_t> changedDocuments;
        for (const auto& [id, rows] : replaced) {
            ids.push_back(id);
            StoredDocuments written;
            for (auto& document : documentsOf(rows))
                written.emplace(std::pair(document.source, document.seq), StoredDocument{std::move(document)});
            for (const auto& stored : std::views::values(storedDocuments(id)))
                if (!holds(written, stored.document))
                    changedDocuments.push_back(stored.id);
        }
        if (ids.empty())
            return;
        const SQLiteValues goneList{encodeJson(gone)};
        const SQLiteValues changedList{encodeJson(changedDocuments)};
        const bool leaving = !gone.empty() || !changedDocuments.empty();
        const bool merge = leaving && mergeCostsLess(goneList, changedList) && hasRoomFor(mergeBytes());
        const bool entryByEntry = leaving && !merge;
        // Each entry is looked for in every piece that may hold it: what updates left unmerged, as where the disk had
        // no room for it then, is merged first.
        if (entryByEntry)
            mergeAddedPieces(hasRoomFor);
        removeEntries(entryByEntry);
        {
            const IndexMemory memory(db_, gone.size() >= manyRecordings);
            removeDocuments(goneList, changedList);
        }
        removeRows(goneList, SQLiteValues{encodeJson(ids)});
        if (merge)
            for (const auto& index : searchIndexes)
                db_.execute(fmt::format("INSERT INTO {0}({0}) VALUES('optimize')", index.name));
        removeEntries(true);
    }

    // The pieces that updates added are merged as they are written, where the disk has room for them, as the indexes
    // would merge them by themselves as they grow: each level below the piece of the store built whole keeps one at
    // most, so that a withdrawal looks for its entries in few pieces and owes nothing for what updates added.
    void mergeAddedPieces(const std::function<bool(std::int64_t)>& hasRoomFor) {
        for (const auto& index : searchIndexes)
            if (hasRoomFor(3 * smallPiecesBytes(db_, index.name)))
                mergeSmallPieces(db_, index.name);
    }

    // All documents at once, into indexes that hold none yet.
    void indexAll(const std::function<void()>& checkpoint) {
        db_.execute("INSERT INTO docs_fts(docs_fts) VALUES('rebuild')");
        foldSelected("SELECT id, text FROM docs ORDER BY id", {}, checkpoint);
        db_.execute("INSERT INTO folded_docs_fts(folded_docs_fts) VALUES('rebuild')");
    }

private:
    struct StoredDocument {
        Document document;
        std::int64_t id = 0;
    };
    using StoredDocuments = std::map<std::pair<std::string, std::int64_t>, StoredDocument>;

    // The documents that the store holds of a recording, by their source and number, with their ids.
    StoredDocuments storedDocuments(const std::string& id) {
        StoredDocuments documents;
        for (const auto& row : db_.rows("SELECT id, source, seq, start, text FROM docs WHERE recording_id=?", {id})) {
            Document document{row.get<std::string>("source"), row.get<std::int64_t>("seq"), row["start"], row["text"]};
            documents.emplace(std::pair(document.source, document.seq),
                              StoredDocument{std::move(document), row.get<std::int64_t>("id")});
        }
        return documents;
    }

    static bool holds(const StoredDocuments& stored, const Document& document) {
        const auto found = stored.find({document.source, document.seq});
        return found != stored.end() && found->second.document == document;
    }

    // The documents of the recordings that went, and those of `changed` by their ids, leave the indexes as they were
    // indexed, before they go: one statement for each table, for all of them.
    void removeDocuments(const SQLiteValues& gone, const SQLiteValues& changed) {
        for (const auto& index : searchIndexes)
            for (const auto& [documents, list] : {std::pair(index.documentsSQL, &gone), {index.changedSQL, &changed}})
                db_.run(fmt::format("INSERT INTO {0}({0}, rowid, text) SELECT 'delete', * FROM ({1})", index.name,
                                    documents),
                        *list);
        db_.run("DELETE FROM folded_docs WHERE id IN (SELECT value FROM json_each(?))", changed);
        db_.run("DELETE FROM docs WHERE id IN (SELECT value FROM json_each(?))", changed);
    }

    // The documents are counted from the recordings, each a title, its segments and its summary items, rather than by
    // reading every row of `docs`.
    bool mergeCostsLess(const SQLiteValues& gone, const SQLiteValues& changed) {
        const auto taken =
            db_.value<std::int64_t>("SELECT count(*) FROM docs WHERE recording_id IN (SELECT value FROM json_each(?))",
                                    gone)
                .value_or(0) +
            db_.value<std::int64_t>("SELECT count(*) FROM json_each(?)", changed).value_or(0);
        const auto documents = db_.value<std::int64_t>("SELECT (SELECT count(*) + coalesce(sum(segment_count), 0) "
                                                       "FROM recordings) + (SELECT count(*) FROM summary_items)");
        return taken * entryByEntryShare > documents.value_or(0);
    }

    // Each index is written anew beside itself, and then what it was is overwritten, both through the log. Told from
    // each index's record of its pieces, without reading them.
    std::int64_t mergeBytes() {
        std::int64_t bytes = 0;
        for (const auto& index : searchIndexes)
            bytes += searchIndexBytes(db_, index.name);
        return 3 * bytes;
    }

    // Whether each index takes out at once the entries of the documents that it is told to forget, or only marks
    // them gone. What it was told so far is written out as it was told.
    void removeEntries(bool atOnce) {
        for (const auto& index : searchIndexes)
            db_.run(fmt::format("INSERT INTO {0}({0}, rank) VALUES('secure-delete', ?)", index.name), {atOnce ? 1 : 0});
    }

    // The documents of those that went, and every other row of all of them.
    void removeRows(const SQLiteValues& gone, const SQLiteValues& all) {
        const auto run = [&](std::string_view sql, const SQLiteValues& list) {
            db_.run(fmt::format(fmt::runtime(sql), "IN (SELECT value FROM json_each(?))"), list);
        };
        run("DELETE FROM folded_docs WHERE id IN (SELECT id FROM docs WHERE recording_id {})", gone);
        run("DELETE FROM docs WHERE recording_id {}", gone);
        for (const auto* table : {"segments", "summary_items", "recording_digests"})
            run(fmt::format("DELETE FROM {} WHERE recording_id {{}}", table), all);
        run("DELETE FROM recordings WHERE id {}", all);
    }

    static void run(SQLiteStatement& statement, const SQLiteValues& values) {
        statement.bind(values);
        statement.step();
    }

    // The documents of `docs` that `condition` picks, which no index holds yet, and folded already. In the order of
    // their ids: an index writes out what it holds in memory as a piece of its own whenever it is given a document
    // before the last.
    void index(std::string_view condition, const SQLiteValues& values) {
        db_.run(
            fmt::format("INSERT INTO docs_fts(rowid, text) SELECT id, text FROM docs WHERE {} ORDER BY id", condition),
            values);
        db_.run(fmt::format("INSERT INTO folded_docs_fts(rowid, text) SELECT f.id, f.text FROM folded_docs f "
                            "JOIN docs d ON d.id=f.id WHERE d.{} ORDER BY f.id",
                            condition),
                values);
    }

    void fold(std::string_view condition, const SQLiteValues& values, const std::function<void()>& checkpoint) {
        foldSelected(fmt::format("SELECT id, text FROM docs WHERE {} ORDER BY id", condition), values, checkpoint);
    }

    void foldSelected(std::string_view documentsSQL, const SQLiteValues& values,
                      const std::function<void()>& checkpoint) {
        auto documents = db_.statement(documentsSQL);
        documents.bind(values);
        for (std::size_t count = 0; documents.step(); ++count) {
            if (count % 4096 == 0)
                checkpoint();
            const auto row = documents.row();
            foldedDocs_.add({row.get<std::int64_t>("id"), foldedForSearch(row.get<std::string>("text"))});
        }
        foldedDocs_.flush();
    }

    // The folded documents of a recording that insert() has just written whole, by the ids that `docs` gave them.
    void insertFolded(const RecordingRows& rows, const std::vector<std::string>& folded) {
        std::map<std::pair<std::string, std::int64_t>, const std::string*> byDocument;
        const auto documents = documentsOf(rows);
        for (std::size_t position = 0; position < documents.size(); ++position)
            byDocument.emplace(std::pair(documents[position].source, documents[position].seq), &folded.at(position));
        documentIds_.bind({rows.id});
        while (documentIds_.step()) {
            const auto row = documentIds_.row();
            foldedDocs_.add({row.get<std::int64_t>("id"),
                             *byDocument.at({row.get<std::string>("source"), row.get<std::int64_t>("seq")})});
        }
        foldedDocs_.flush();
    }

    SQLiteDatabase& db_;
    RowBatches segmentRows_;
    SQLiteStatement recordings_;
    SQLiteStatement summaryItems_;
    SQLiteStatement docs_;
    SQLiteStatement segmentDocs_;
    SQLiteStatement digests_;
    RowBatches foldedDocs_{db_, "folded_docs", 2};
    SQLiteStatement documentIds_ = db_.statement("SELECT id, source, seq FROM docs WHERE recording_id=? ORDER BY id");
    // Written by insert(), to be indexed by indexWritten(): recordings written whole, those of them folded already, and
    // documents by their ids.
    std::vector<std::string> unindexedRecordings_;
    std::vector<std::string> foldedRecordings_;
    std::vector<std::int64_t> unindexedDocuments_;
};

std::set<std::string> listedProjects(const ShareSnapshot& snapshot) {
    std::set<std::string> ids;
    for (const auto& project : snapshot.projects)
        ids.insert(project.id);
    return ids;
}

void insertProjects(SQLiteDatabase& db, const ShareSnapshot& snapshot) {
    for (const auto& project : snapshot.projects) {
        db.run("INSERT INTO projects VALUES(?,?)", {project.id, project.name});
        for (const auto& path : std::set(project.paths.begin(), project.paths.end()))
            db.run("INSERT INTO project_paths VALUES(?,?)", {project.id, path});
    }
}

void insertSnapshot(SQLiteDatabase& db, const ShareStoreContent& content, const std::function<void()>& checkpoint) {
    const auto& snapshot = *content.snapshot;
    insertProjects(db, snapshot);
    const auto listed = listedProjects(snapshot);
    RecordingWriter writer(db);
    content.awaitingAll();
    for (std::size_t index = 0; index < snapshot.recordings.size(); ++index) {
        checkpoint();
        content.awaitRecording(index);
        const auto rows = rowsOf(snapshot.recordings[index], listed);
        writer.insert(rows, rows.digest(), content.inputsOf(index), false);
        content.doneWith(index);
    }
    writer.indexAll(checkpoint);
}

struct Stored {
    std::string digest;
    std::optional<std::string> inputs;
};

// What the store holds of each recording, by its id.
// Looked up once for each recording of the library.
using StoredDigests = std::unordered_map<std::string, Stored>;

StoredDigests storedDigests(SQLiteDatabase& db) {
    StoredDigests stored;
    for (const auto& row : db.rows("SELECT recording_id, digest, inputs FROM recording_digests"))
        stored.emplace(row.get<std::string>("recording_id"),
                       Stored{row.get<std::string>("digest"), row.find<std::string>("inputs")});
    return stored;
}

// The recordings that the store holds and the snapshot does not: known from the snapshot's headings alone.
std::vector<std::string> goneFrom(const StoredDigests& stored, const ShareSnapshot& snapshot) {
    std::unordered_set<std::string> kept;
    for (const auto& recording : snapshot.recordings)
        kept.insert(text::lowercased(recording.id));
    std::vector<std::string> gone;
    for (const auto& id : std::views::keys(stored))
        if (!kept.contains(id))
            gone.push_back(id);
    std::ranges::sort(gone);
    return gone;
}

// A recording whose rows differ from those that the store holds in the speakers of its segments alone, as where names
// stop or start being shared: the speakers that it now has, by their seq, and the digest of its rows.
struct Respoken {
    std::size_t index = 0;
    std::vector<std::pair<std::int64_t, SQLiteValue>> speakers;
    std::string digest;
};

// A recording made from the same rows of the library as the store holds it, with speakers' names turned on or off
// since: the speakers of its segments are written in place, without it being read.
struct SpokenInPlace {
    std::size_t index = 0;
    // What it has with names: what it had, where they are turned off, and what it is to have again otherwise.
    SpokenNames::Named named;
    // That of the rows that the store holds now.
    std::string storedDigest;
};

// The recordings of the snapshot whose rows differ from those that the store holds, by their index.
struct Changes {
    std::vector<std::size_t> changed;
    // Those of them that the store holds, by their ids, with the rows that they are written with.
    std::map<std::string, RecordingRows> replaced;
    // Recordings whose rows stay as they are, made from what the library now holds differently, by their index.
    std::vector<std::size_t> remade;
    // Those whose segments keep all but their speakers: these are written in place, and nothing of the search indexes
    // changes with them.
    std::vector<Respoken> respoken;
    std::vector<SpokenInPlace> spokenInPlace;
};

constexpr std::size_t speakerColumn = 4;
constexpr std::size_t numberedSpeakerColumn = 6;

// The rows that the store holds of recordings, as RecordingRows has those of a snapshot, through statements prepared
// once for all of them.
class StoredRows {
public:
    explicit StoredRows(SQLiteDatabase& db)
        : recording_(db.statement("SELECT * FROM recordings WHERE id=?")),
          segments_(db.statement("SELECT * FROM segments WHERE recording_id=? ORDER BY seq")),
          summaryItems_(db.statement("SELECT * FROM summary_items WHERE recording_id=? ORDER BY seq")) {}

    RecordingRows of(const std::string& id) {
        RecordingRows rows{.id = id};
        recording_.bind({id});
        if (recording_.step())
            rows.recording = recording_.row().values();
        recording_.bind({});
        rows.segments = all(segments_, id);
        rows.summaryItems = all(summaryItems_, id);
        return rows;
    }

private:
    static std::vector<SQLiteValues> all(SQLiteStatement& statement, const std::string& id) {
        std::vector<SQLiteValues> rows;
        statement.bind({id});
        while (statement.step())
            rows.push_back(statement.row().values());
        return rows;
    }

    SQLiteStatement recording_;
    SQLiteStatement segments_;
    SQLiteStatement summaryItems_;
};

// The names that the segments of a recording that the store holds have, each by the speaker that the segment has
// without names, and the digest of its rows once each segment's speaker is the one that it has without.
struct HeldWithoutNames {
    std::vector<std::pair<std::string, std::string>> names;
    std::string digest;
};

// Those of the rows that the store holds of a recording: none where one speaker without names stands for two with
// them, or a name for none, which a publication never writes.
std::optional<HeldWithoutNames> heldWithoutNames(RecordingRows rows) {
    HeldWithoutNames held;
    std::map<std::string, std::string> seen;
    for (auto& segment : rows.segments) {
        const auto without = segment[numberedSpeakerColumn].as<std::string>();
        const auto with = segment[speakerColumn].as<std::string>();
        if (!without && !with)
            continue;
        if (!without || !with)
            return std::nullopt;
        if (const auto [at, added] = seen.emplace(*without, *with); !added) {
            if (at->second != *with)
                return std::nullopt;
        } else if (*with != *without) {
            held.names.emplace_back(*without, *with);
        }
        segment[speakerColumn] = segment[numberedSpeakerColumn];
    }
    held.digest = rows.digest();
    return held;
}

using HeldWithoutNamesOf = std::unordered_map<std::string, std::optional<HeldWithoutNames>>;

// What the store holds of these recordings without names. Names turned off read every recording of the store that
// way, and most of such a publication is reading them: many are read on threads of their own, each through a
// connection of its own to the store at `path`, beside the writer's transaction, which has written nothing yet and so
// reads what they read, and on the writer's thread through that transaction. Fails as reading the store does.
HeldWithoutNamesOf readHeldWithoutNames(SQLiteDatabase& db, const Path& path, const std::vector<std::string>& ids) {
    std::vector<std::optional<HeldWithoutNames>> read(ids.size());
    if (ids.size() < manyRecordings) {
        StoredRows rows(db);
        for (std::size_t position = 0; position < ids.size(); ++position)
            read[position] = heldWithoutNames(rows.of(ids[position]));
    } else {
        constexpr std::size_t mostThreads = 4;
        std::atomic<std::size_t> next = 0;
        std::mutex mutex;
        std::exception_ptr failure;
        const auto readAll = [&](SQLiteDatabase& through) {
            StoredRows rows(through);
            for (auto position = next++; position < ids.size(); position = next++)
                read[position] = heldWithoutNames(rows.of(ids[position]));
        };
        const auto failed = [&] {
            next = ids.size();
            const std::scoped_lock lock(mutex);
            if (!failure)
                failure = std::current_exception();
        };
        const auto reading = [&] {
            try {
                SQLiteDatabase reader(path, SQLiteDatabase::Access::readOnly);
                reader.execute("BEGIN");
                readAll(reader);
                reader.execute("COMMIT");
            } catch (...) {
                failed();
            }
        };
        {
            std::vector<std::jthread> threads;
            for (std::size_t thread = 0;
                 thread < std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, mostThreads); ++thread)
                threads.emplace_back(reading);
            // The writer's own thread reads beside them rather than sleep until they are done: on a busy machine each
            // of them waits its turn for a processor, and a sleeping writer gives its own turn away.
            try {
                readAll(db);
            } catch (...) {
                failed();
            }
        }
        if (failure)
            std::rethrow_exception(failure);
    }
    HeldWithoutNamesOf held;
    for (std::size_t position = 0; position < ids.size(); ++position)
        held.emplace(ids[position], std::move(read[position]));
    return held;
}

// Whether the recording was made from the same rows of the library as the store holds it, with speakers' names turned
// on or off since.
bool onlyNamesTurned(const ShareStoreContent& content, std::size_t index, const std::string& inputs,
                     const Stored& stored) {
    return !inputs.empty() && stored.inputs && *stored.inputs == content.inputsWithNamesTurnedOf(index);
}

// What a recording had with names when they were turned off before, where the store holds the very rows that it held
// then, by their digest: they are not read again.
std::optional<SpokenNames::Named> namedBefore(const ShareStoreContent& content, const std::string& id,
                                              const Stored& stored) {
    auto before = content.spokenNames ? content.spokenNames->of(id, *stored.inputs) : std::nullopt;
    if (before && before->digest == stored.digest && !before->unnamedDigest.empty())
        return before;
    return std::nullopt;
}

// Where only speakers' names were turned on or off since the store was written for a recording, and its speakers are
// known without it being read: without names, each is the one that its segment has without, and what it had is read
// from the store (`held`); with names, those that the store held before are kept for it.
std::optional<SpokenInPlace> spokenInPlace(const HeldWithoutNamesOf& held, const ShareStoreContent& content,
                                           std::size_t index, const std::string& id, const std::string& inputs,
                                           const Stored& stored) {
    if (!onlyNamesTurned(content, index, inputs, stored))
        return std::nullopt;
    if (content.snapshot->shareNames) {
        const auto named = content.spokenNames ? content.spokenNames->of(id, inputs) : std::nullopt;
        if (!named)
            return std::nullopt;
        return SpokenInPlace{index, *named, stored.digest};
    }
    if (auto before = namedBefore(content, id, stored))
        return SpokenInPlace{index, std::move(*before), stored.digest};
    const auto found = held.find(id);
    if (found == held.end() || !found->second)
        return std::nullopt;
    return SpokenInPlace{
        index, {*stored.inputs, stored.digest, found->second->digest, found->second->names}, stored.digest};
}

// The speakers in which `rows` differ from the segments that the store holds under `storedDigest`, where they differ
// in nothing else.
std::optional<std::vector<std::pair<std::int64_t, SQLiteValue>>>
changedSpeakers(SQLiteDatabase& db, const RecordingRows& rows, const std::string& storedDigest) {
    const auto stored = db.rows("SELECT speaker FROM segments WHERE recording_id=? ORDER BY seq", {rows.id});
    if (stored.size() != rows.segments.size())
        return std::nullopt;
    auto asStored = rows;
    std::vector<std::pair<std::int64_t, SQLiteValue>> speakers;
    for (std::size_t seq = 0; seq < stored.size(); ++seq)
        if (auto& speaker = asStored.segments[seq][speakerColumn]; speaker != stored[seq].values()[0]) {
            speakers.emplace_back(std::int64_t(seq), speaker);
            speaker = stored[seq].values()[0];
        }
    if (asStored.digest() != storedDigest)
        return std::nullopt;
    return speakers;
}

// Where most of the store changes, building it whole costs less than taking each of them out of the indexes.
bool mostOf(std::size_t changes, std::size_t recordings) {
    return 2 * changes > recordings;
}

// A recording made from the very inputs that the store holds it with has the very rows that it holds, and is not even
// read: only the others are.
Changes changesOf(SQLiteDatabase& db, const Path& path, const StoredDigests& stored, const ShareStoreContent& content,
                  const std::function<void()>& checkpoint) {
    const auto& snapshot = *content.snapshot;
    Changes changes;
    const auto listed = listedProjects(snapshot);
    // Without names, the recordings whose names are written in place are read from the store first, all at once.
    std::vector<std::string> unread;
    for (std::size_t index = 0; !snapshot.shareNames && index < snapshot.recordings.size(); ++index) {
        checkpoint();
        const auto id = text::lowercased(snapshot.recordings[index].id);
        const auto found = stored.find(id);
        if (found == stored.end())
            continue;
        if (const auto inputs = content.inputsOf(index); found->second.inputs != inputs &&
                                                         onlyNamesTurned(content, index, inputs, found->second) &&
                                                         !namedBefore(content, id, found->second))
            unread.push_back(id);
    }
    const auto held = readHeldWithoutNames(db, path, unread);
    for (std::size_t index = 0; index < snapshot.recordings.size(); ++index) {
        checkpoint();
        const auto id = text::lowercased(snapshot.recordings[index].id);
        const auto found = stored.find(id);
        // A recording that the store lacks is awaited only as it is written (replaceChanged).
        if (found == stored.end()) {
            changes.changed.push_back(index);
            continue;
        }
        const auto inputs = content.inputsOf(index);
        if (!inputs.empty() && found->second.inputs == inputs)
            continue;
        if (auto spoken = spokenInPlace(held, content, index, id, inputs, found->second)) {
            changes.spokenInPlace.push_back(std::move(*spoken));
            continue;
        }
        content.awaitRecording(index);
        auto rows = rowsOf(snapshot.recordings[index], listed);
        auto digest = rows.digest();
        if (digest == found->second.digest) {
            changes.remade.push_back(index);
            content.doneWith(index);
        } else if (auto speakers = changedSpeakers(db, rows, found->second.digest)) {
            changes.respoken.push_back({index, std::move(*speakers), std::move(digest)});
            content.doneWith(index);
        } else {
            changes.changed.push_back(index);
            changes.replaced.emplace(id, std::move(rows));
        }
    }
    return changes;
}

// Brings the recordings that stay in a store to those of the snapshot: a recording whose rows are those that the store
// holds is left as it is, and the rest are replaced.
void replaceChanged(SQLiteDatabase& db, RecordingWriter& writer, const ShareStoreContent& content,
                    const Changes& changes, const std::function<void()>& checkpoint) {
    const auto& snapshot = *content.snapshot;
    db.execute("DELETE FROM project_paths; DELETE FROM projects");
    insertProjects(db, snapshot);
    const auto listed = listedProjects(snapshot);
    {
        RecordingPreparation preparation(content, changes.changed, listed);
        for (std::size_t position = 0; position < changes.changed.size(); ++position) {
            checkpoint();
            const auto index = changes.changed[position];
            const auto prepared = preparation.take(position);
            writer.insert(prepared.rows, prepared.digest, content.inputsOf(index), true, &prepared.folded);
            content.doneWith(index);
        }
    }
    writer.indexWritten(checkpoint);
    for (const auto index : changes.remade) {
        const auto inputs = content.inputsOf(index);
        db.run("UPDATE recording_digests SET inputs=? WHERE recording_id=?",
               {inputs.empty() ? SQLiteValue() : SQLiteValue(inputs), text::lowercased(snapshot.recordings[index].id)});
    }
    auto speaker = db.statement("UPDATE segments SET speaker=? WHERE recording_id=? AND seq=?");
    for (const auto& respoken : changes.respoken) {
        checkpoint();
        const auto id = text::lowercased(snapshot.recordings[respoken.index].id);
        for (const auto& [seq, name] : respoken.speakers) {
            speaker.bind({name, id, seq});
            speaker.step();
        }
        const auto inputs = content.inputsOf(respoken.index);
        db.run("UPDATE recording_digests SET digest=?, inputs=? WHERE recording_id=?",
               {respoken.digest, inputs.empty() ? SQLiteValue() : SQLiteValue(inputs), id});
    }
    auto named = db.statement("UPDATE segments SET speaker=? WHERE recording_id=? AND numbered_speaker=?");
    auto unnamed = db.statement(
        "UPDATE segments SET speaker=numbered_speaker WHERE recording_id=? AND speaker IS NOT numbered_speaker");
    for (const auto& spoken : changes.spokenInPlace) {
        checkpoint();
        const auto id = text::lowercased(snapshot.recordings[spoken.index].id);
        auto kept = spoken.named;
        if (snapshot.shareNames) {
            for (const auto& [without, with] : kept.names) {
                named.bind({with, id, without});
                named.step();
            }
            kept.unnamedDigest = spoken.storedDigest;
        } else {
            unnamed.bind({id});
            unnamed.step();
        }
        db.run("UPDATE recording_digests SET digest=?, inputs=? WHERE recording_id=?",
               {snapshot.shareNames ? kept.digest : kept.unnamedDigest, content.inputsOf(spoken.index), id});
        if (content.spokenNames)
            content.spokenNames->keep(id, std::move(kept));
    }
}

// Whether the store was written with this very layout, so that what it holds can be kept. Fails where the store cannot
// be read, which tells nothing of its layout.
bool hasThisLayout(SQLiteDatabase& db) {
    // One of an earlier layout may lack the tables looked at.
    if (db.value<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN "
                               "('meta','recordings','recording_digests')") != 3)
        return false;
    const auto meta = [&](std::string_view key) {
        return db.value<std::string>("SELECT value FROM meta WHERE key=?", {key});
    };
    return meta("format_version") == fmt::to_string(AgentShareFormat::version) && meta("layout") == layoutDigest() &&
           db.value<std::int64_t>("SELECT count(*) FROM recordings") ==
               db.value<std::int64_t>("SELECT count(*) FROM recording_digests");
}

void insertAudio(SQLiteDatabase& db, const std::map<Uuid, AudioMirror>& mirrors) {
    for (const auto& [id, mirror] : mirrors)
        db.run("INSERT INTO audio VALUES(?,?)", {text::lowercased(id.string()), encodeJsonInOrder(mirror)});
}

void replaceAudio(SQLiteDatabase& db, const std::optional<std::map<Uuid, AudioMirror>>& mirrors,
                  const std::set<Uuid>& withoutRoom) {
    db.execute("DELETE FROM audio");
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
}

std::optional<std::string> metaValue(SQLiteDatabase& db, std::string_view key) {
    return db.value<std::string>("SELECT value FROM meta WHERE key=?", {key});
}

// Empties the store of everything but its schema. Each search index forgets all at once, which leaves nothing of
// what it held in the file.
void clearStore(SQLiteDatabase& db) {
    db.execute("INSERT INTO docs_fts(docs_fts) VALUES('delete-all');"
               "INSERT INTO folded_docs_fts(folded_docs_fts) VALUES('delete-all');"
               "DELETE FROM folded_docs; DELETE FROM docs; DELETE FROM segments; DELETE FROM summary_items;"
               "DELETE FROM recording_digests; DELETE FROM recordings; DELETE FROM project_paths;"
               "DELETE FROM projects; DELETE FROM audio; DELETE FROM meta");
}

} // namespace

void SpokenNames::keep(const std::string& recording, Named named) {
    const std::scoped_lock lock(mutex_);
    named_.insert_or_assign(recording, std::move(named));
}

std::optional<SpokenNames::Named> SpokenNames::of(const std::string& recording, const std::string& inputs) const {
    const std::scoped_lock lock(mutex_);
    const auto found = named_.find(recording);
    if (found == named_.end() || found->second.inputs != inputs)
        return std::nullopt;
    return found->second;
}

void buildShareStore(const Path& path, const ShareStoreContent& content, const std::function<void()>& checkpoint) {
    SQLiteDatabase db(path, SQLiteDatabase::Access::readWrite);
    // The whole store is written in one go: a cache that holds most of it saves writing pages twice.
    db.execute(std::string(draftPragmas) + "PRAGMA foreign_keys=ON; PRAGMA cache_size=-65536; BEGIN");
    db.execute(schema);
    // Each index writes out what it holds in memory as a piece of its own whenever that passes the size of its hash,
    // and merges the pieces as they come: with FTS5's 1 MB, indexing the documents of a year of meetings took 1.6 times
    // as long. The setting is only for this build, which leaves the index as the store's readers and updates know it.
    for (const auto& index : searchIndexes)
        db.execute(fmt::format("INSERT INTO {0}({0}, rank) VALUES('hashsize', {1})", index.name, buildHashBytes));
    insertMeta(db, content);
    if (content.mirrors)
        insertAudio(db, *content.mirrors);
    if (content.snapshot)
        insertSnapshot(db, content, checkpoint);
    // Each index is merged into one piece: an entry that leaves an index later is looked for in every piece of it that
    // holds its term, and each piece of a whole build holds the terms of much of the library.
    for (const auto& index : searchIndexes) {
        db.execute(fmt::format("INSERT INTO {0}({0}) VALUES('optimize')", index.name));
        db.execute(fmt::format("DELETE FROM {}_config WHERE k='hashsize'", index.name));
    }
    checkpoint();
    db.execute("COMMIT");
}

void keepShareStoreLog(const Path& path) {
    liveConnection(path).execute("SELECT count(*) FROM meta");
}

void finishShareStore(const Path& path) {
    SQLiteDatabase db(path, SQLiteDatabase::Access::readWriteExisting);
    db.execute("PRAGMA journal_mode=WAL");
}

ShareStoreUpdate::ShareStoreUpdate(const Path& path) : path_(path), db_(liveConnection(path)) {}

ShareStoreUpdate::~ShareStoreUpdate() {
    // A failed read or write may have rolled it back already.
    if (begun_ && !committed_ && db_.inTransaction())
        bestEffort("sharing", [&] { db_.execute("ROLLBACK"); });
    // What the log grew by for an update that is not committed goes back to the disk as the connection closes, where
    // it is the last one: none of it is for the emptying after a publication.
    if (!committed_)
        bestEffort("sharing", [&] { db_.leaveLogUnemptiedOnClose(false); });
}

bool ShareStoreUpdate::begin() {
    if (db_.value<std::string>("PRAGMA journal_mode") != "wal")
        return false;
    db_.execute("BEGIN IMMEDIATE");
    begun_ = true;
    // Projects are replaced while the recordings that stay still name them: the keys are checked at the commit.
    db_.execute("PRAGMA defer_foreign_keys=ON");
    return hasThisLayout(db_);
}

void ShareStoreUpdate::write(const ShareStoreContent& content, const std::function<void()>& checkpoint) {
    if (!content.snapshot) {
        clearStore(db_);
        insertMeta(db_, content);
        return;
    }
    const auto recordings = content.snapshot->recordings.size();
    const auto stored = storedDigests(db_);
    const auto gone = goneFrom(stored, *content.snapshot);
    const auto changes = changesOf(db_, path_, stored, content, checkpoint);
    // Where most of the store changes, writing it anew costs less than taking each of them out of the indexes.
    if (mostOf(gone.size() + changes.changed.size(), recordings)) {
        clearStore(db_);
        insertMeta(db_, content);
        if (content.mirrors)
            insertAudio(db_, *content.mirrors);
        insertSnapshot(db_, content, checkpoint);
        writeOut();
        return;
    }
    RecordingWriter writer(db_);
    writer.remove(gone, changes.replaced, content.hasRoomFor);
    db_.execute("DELETE FROM meta; DELETE FROM audio");
    insertMeta(db_, content);
    if (content.mirrors)
        insertAudio(db_, *content.mirrors);
    replaceChanged(db_, writer, content, changes, checkpoint);
    if (!changes.changed.empty()) {
        // Only where the disk has room for the merge beside all that the update writes already, which it would
        // otherwise keep from its commit.
        const auto [log, growth] = held();
        writer.mergeAddedPieces([&](std::int64_t bytes) { return log && content.hasRoomFor(bytes + *log + growth); });
    }
    checkpoint();
    writeOut();
}

std::pair<std::optional<std::int64_t>, std::int64_t> ShareStoreUpdate::held() {
    // Each search index holds what it was given last in memory, and would write it out only at the commit, after the
    // pages were counted: it is written out now, with the pages that it adds to the file.
    for (const auto& index : searchIndexes)
        db_.execute(fmt::format("INSERT INTO {0}({0}) VALUES('flush')", index.name));
    // The file may still lack pages of earlier commits that are in the log: they are emptied into it as well.
    const auto pages = db_.value<std::int64_t>("PRAGMA page_count").value_or(0);
    const auto pageBytes = db_.value<std::int64_t>("PRAGMA page_size").value_or(4096);
    return {db_.heldPageBytes(), std::max<std::int64_t>(0, pages * pageBytes - static_cast<std::int64_t>(
                                                                                   std::filesystem::file_size(path_)))};
}

void ShareStoreUpdate::writeOut() {
    std::tie(logBound_, growth_) = held();
    db_.flushCache();
}

ShareStoreUpdate::CommitTail ShareStoreUpdate::measureCommitTail(const std::map<Uuid, AudioMirror>& mirrors,
                                                                 const std::set<Uuid>& withoutRoom) {
    const auto sizeOf = [&](std::string_view suffix) {
        std::error_code missing;
        const auto size = std::filesystem::file_size(path_.string() + std::string(suffix), missing);
        return missing ? std::int64_t(0) : static_cast<std::int64_t>(size);
    };
    const auto pageBytes = db_.value<std::int64_t>("PRAGMA page_size").value_or(4096);
    const auto beyondFile = [&] {
        return std::max<std::int64_t>(0, db_.value<std::int64_t>("PRAGMA page_count").value_or(0) * pageBytes -
                                             sizeOf(""));
    };
    const auto before = beyondFile();
    db_.execute("SAVEPOINT audio_rows");
    replaceAudio(db_, mirrors, withoutRoom);
    db_.flushCache();
    const auto growth = std::max<std::int64_t>(0, beyondFile() - before);
    db_.execute("ROLLBACK TO audio_rows; RELEASE audio_rows");
    // The commit writes the pages that the rows change into the frames that they took here, but for its last page,
    // which it always writes as a frame of its own: at most one beyond the log's file as it now stands, in whole
    // blocks of the disk. The log's index takes 32 KiB for each 4096 frames, the first 34 fewer.
    const auto blocks = [](std::int64_t bytes) { return (bytes + 4095) / 4096 * 4096; };
    const auto frameBytes = pageBytes + 24;
    const auto log = sizeOf("-wal");
    const auto frames = std::max<std::int64_t>(0, log - 32) / frameBytes + 1;
    const auto indexBytes = (frames <= 4062 ? 1 : (frames - 4062 + 4095) / 4096 + 1) * (32 << 10);
    return {.growth = growth,
            .log = blocks(log + frameBytes) - blocks(log) + std::max<std::int64_t>(0, indexBytes - sizeOf("-shm"))};
}

void ShareStoreUpdate::setAudio(const std::optional<std::map<Uuid, AudioMirror>>& mirrors,
                                const std::set<Uuid>& withoutRoom) {
    replaceAudio(db_, mirrors, withoutRoom);
}

void ShareStoreUpdate::commit() {
    db_.execute("COMMIT");
    committed_ = true;
}

StoredInputs storedRecordingInputs(const Path& path) {
    SQLiteDatabase db(path, SQLiteDatabase::Access::readOnly);
    db.execute("BEGIN");
    StoredInputs inputs;
    if (hasThisLayout(db)) {
        for (const auto& row : db.rows("SELECT recording_id, inputs FROM recording_digests WHERE inputs IS NOT NULL"))
            inputs.recordings.emplace(row.get<std::string>("recording_id"), row.get<std::string>("inputs"));
        inputs.libraryChange = metaValue(db, libraryChangeKey).value_or("");
    }
    db.execute("COMMIT");
    return inputs;
}

void setShareStoreAudio(const Path& path, const std::optional<std::map<Uuid, AudioMirror>>& mirrors,
                        const std::set<Uuid>& withoutRoom) {
    SQLiteDatabase db(path, SQLiteDatabase::Access::readWrite);
    db.execute(std::string(draftPragmas) + "PRAGMA secure_delete=ON; BEGIN");
    replaceAudio(db, mirrors, withoutRoom);
    db.execute("COMMIT");
}

ShareStoreLogEmptying::ShareStoreLogEmptying(const Path& path) : db_(liveConnection(path)) {
    // Read first: a commit that comes meanwhile is in the log as well, and emptied with it or not at all.
    generation_ = parseNumber<std::int64_t>(metaValue(db_, "generation").value_or(""));
    // Readers that are still on an older generation keep the log from being emptied whole; the next time does it. None
    // is waited for: the emptying holds the store's write lock while it waits, and an agent stopped inside a read would
    // keep every publication waiting behind it.
    db_.execute("PRAGMA busy_timeout=0");
}

bool ShareStoreLogEmptying::copy() {
    // What readers allow goes into the store now, beside readers and a publication under way.
    const auto row = db_.rows("PRAGMA wal_checkpoint(PASSIVE)");
    if (row.size() != 1)
        return false;
    const auto& values = row[0].values();
    const auto number = [&](std::size_t column) { return values.at(column).as<std::int64_t>().value_or(-1); };
    return number(0) == 0 && number(1) == number(2);
}

std::optional<std::int64_t> ShareStoreLogEmptying::truncate() {
    if (db_.value<int>("PRAGMA wal_checkpoint(TRUNCATE)").value_or(1) != 0)
        return std::nullopt;
    return generation_;
}

std::optional<std::int64_t> emptyShareStoreLog(const Path& path) {
    ShareStoreLogEmptying emptying(path);
    return emptying.copy() ? emptying.truncate() : std::nullopt;
}

} // namespace orvane
