/*
 * Makes reads of the share store skip what has been taken back since it was published, without
 * changing the store's own tables. A withdrawal is read from a JSON file beside the store, and
 * beginWithdrawnRead decides inside a new transaction whether it applies. If it does, its ids and
 * flags go into temporary tables, and temporary views named like the store's tables filter by them
 * for the rest of that connection's statements. Code that needs the unfiltered rows must therefore
 * write `main.` before the table name. Two further functions cut an earlier withdrawal down to
 * what a newer store or snapshot still leaves out, and two others judge the state of SQLite's log
 * files.
 */
#include "agent_share/store/ShareWithdrawal.h"

#include "agent_share/ShareRecords.h"
#include "base/Json.h"
#include "base/Numbers.h"
#include "platform/database/SQLiteDatabase.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/Files.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace orvane {

namespace {

// Far beyond what the take-backs between two publications name.
constexpr std::size_t largestWithdrawal = 16 << 20;

// Views in the temporary schema come before the store's tables of the same name, and read those through `main.`.
constexpr auto withdrawnViews = R"(
CREATE TEMP TABLE withdrawn_recordings(id TEXT PRIMARY KEY);
CREATE TEMP TABLE withdrawn_projects(id TEXT PRIMARY KEY);
CREATE TEMP TABLE withdrawn_paths(project_id TEXT, path TEXT, PRIMARY KEY(project_id, path));
CREATE TEMP TABLE withdrawn_flags(key TEXT PRIMARY KEY);
CREATE TEMP TABLE withdrawal_of(generation INTEGER NOT NULL);
CREATE TEMP VIEW meta AS SELECT key, CASE WHEN key IN (SELECT key FROM temp.withdrawn_flags) THEN '0' ELSE value END
    AS value FROM main.meta;
CREATE TEMP VIEW audio AS SELECT * FROM main.audio WHERE recording_id NOT IN (SELECT id FROM temp.withdrawn_recordings)
    AND NOT EXISTS (SELECT 1 FROM temp.withdrawn_flags WHERE key='share_audio');
CREATE TEMP VIEW projects AS SELECT * FROM main.projects WHERE id NOT IN (SELECT id FROM temp.withdrawn_projects);
CREATE TEMP VIEW project_paths AS SELECT * FROM main.project_paths
    WHERE project_id NOT IN (SELECT id FROM temp.withdrawn_projects)
    AND (project_id, path) NOT IN (SELECT project_id, path FROM temp.withdrawn_paths);
CREATE TEMP VIEW recordings AS SELECT id, kind, title, recorded_at, time_source,
    CASE WHEN project_id IN (SELECT id FROM temp.withdrawn_projects) THEN NULL ELSE project_id END AS project_id,
    intent, duration, transcript_source, transcript_version, summary_state, segment_count, character_count
    FROM main.recordings WHERE id NOT IN (SELECT id FROM temp.withdrawn_recordings);
CREATE TEMP VIEW summary_items AS SELECT * FROM main.summary_items
    WHERE recording_id NOT IN (SELECT id FROM temp.withdrawn_recordings);
CREATE TEMP VIEW docs AS SELECT * FROM main.docs WHERE recording_id NOT IN (SELECT id FROM temp.withdrawn_recordings);
)";

// Names taken back leave each segment with its speaker's number, as the next publication writes it. A store written
// without the numbers leaves the speaker out instead.
constexpr auto withdrawnSegments = R"(
CREATE TEMP VIEW segments AS SELECT recording_id, seq, start, end,
    CASE WHEN NOT EXISTS (SELECT 1 FROM temp.withdrawn_flags WHERE key='share_names') THEN speaker ELSE {} END
    AS speaker, text FROM main.segments WHERE recording_id NOT IN (SELECT id FROM temp.withdrawn_recordings);
)";

// Asks for the columns of the stored table, since only a store that has `numbered_speaker` can
// supply the numbers. The chosen text fills the single placeholder in the view, so with
// `share_names` withdrawn an older store gives NULL for each speaker. Without that flag the stored
// speaker passes through in both cases.
void createWithdrawnSegments(SQLiteDatabase& db) {
    const bool numbered =
        db.value<std::int64_t>("SELECT 1 FROM pragma_table_info('segments', 'main') WHERE name='numbered_speaker'")
            .has_value();
    db.execute(fmt::format(withdrawnSegments, numbered ? "numbered_speaker" : "NULL"));
}

// The generation is stored as text, and a missing or unreadable one counts as 0. A withdrawal of
// generation 7 holds for stores at 6 and 7 but not at 8, whose publication came after it.
bool holdsFor(SQLiteDatabase& db, const ShareWithdrawal& withdrawal) {
    const auto generation = db.value<std::string>("SELECT value FROM main.meta WHERE key='generation'");
    return parseNumber<std::int64_t>(generation.value_or("")).value_or(0) <= withdrawal.generation;
}

// Expects a connection whose temporary schema has none of these names, because the CREATE
// statements do not tolerate existing ones. It runs inside the transaction that beginWithdrawnRead
// opened, so a rollback removes the tables and views again, while a commit keeps them.
void fill(SQLiteDatabase& db, const ShareWithdrawal& withdrawal) {
    db.execute(withdrawnViews);
    createWithdrawnSegments(db);
    // The table's presence is also the sign by which withheldAheadOfStore knows that this read is
    // filtered.
    db.run("INSERT INTO temp.withdrawal_of VALUES(?)", {withdrawal.generation});
    for (const auto& id : withdrawal.recordings)
        db.run("INSERT INTO temp.withdrawn_recordings VALUES(?)", {id});
    for (const auto& id : withdrawal.projects)
        db.run("INSERT INTO temp.withdrawn_projects VALUES(?)", {id});
    for (const auto& [project, paths] : withdrawal.paths)
        for (const auto& path : paths)
            db.run("INSERT OR IGNORE INTO temp.withdrawn_paths VALUES(?,?)", {project, path});
    // The keys are those of the rows in `meta`, where the view turns a withdrawn one into '0'.
    // Beyond that, `share_audio` empties the audio view and `share_names` changes the speakers,
    // but `enabled` hides no rows by itself.
    const std::pair<bool, std::string_view> flags[] = {
        {withdrawal.sharing, "enabled"}, {withdrawal.names, "share_names"}, {withdrawal.audio, "share_audio"}};
    // Withdrawing sharing takes names and audio with it: with only `sharing` set, all three keys
    // are inserted.
    for (const auto& [withdrawn, key] : flags)
        if (withdrawn || withdrawal.sharing)
            db.run("INSERT INTO temp.withdrawn_flags VALUES(?)", {std::string(key)});
}

} // namespace

// A project with an empty set of folders withdraws nothing, and add can leave such an entry
// behind. The generation does not count either.
bool ShareWithdrawal::empty() const {
    return !sharing && !names && !audio && recordings.empty() && projects.empty() &&
           std::ranges::all_of(paths, [](const auto& entry) { return entry.second.empty(); });
}

// A union: flags can only turn on and sets only grow. Taking the larger generation widens the
// reach of both sides, so merging 5 into 7 gives a withdrawal that holds for stores up to 7.
void ShareWithdrawal::add(const ShareWithdrawal& other) {
    generation = std::max(generation, other.generation);
    sharing = sharing || other.sharing;
    names = names || other.names;
    audio = audio || other.audio;
    recordings.insert(other.recordings.begin(), other.recordings.end());
    projects.insert(other.projects.begin(), other.projects.end());
    for (const auto& [project, folders] : other.paths)
        paths[project].insert(folders.begin(), folders.end());
}

std::optional<ShareWithdrawal> readShareWithdrawal(const std::filesystem::path& directory) {
    const auto path = directory / AgentShareFormat::withdrawalName;
    if (std::error_code ignored; !std::filesystem::exists(path, ignored))
        return std::nullopt;
    std::string bytes;
    try {
        bytes = readFile(path, largestWithdrawal);
    } catch (const std::system_error& error) {
        // Replaced by a publication after the look.
        if (error.code() == std::errc::no_such_file_or_directory)
            return std::nullopt;
        // Other read errors must reach the caller, since an empty result would mean that nothing
        // is withdrawn.
        throw;
    }
    return decodeJson<ShareWithdrawal>(bytes);
}

// Looks things up through `main.`, so views already set up on this connection cannot make a shared
// item seem absent. If `earlier` names recordings a and b and the store has b again, only a
// remains. The generation stays that of `earlier`: at 4, the result still holds for a store file
// read at 4, while holdsFor turns it down for one at 5.
ShareWithdrawal stillWithdrawnBeside(SQLiteDatabase& db, const ShareWithdrawal& earlier) {
    // A missing row counts as off, so the flag then stays withdrawn.
    const auto flagOn = [&](std::string_view key) {
        return db.exists("SELECT 1 FROM main.meta WHERE key=? AND value='1'", {std::string(key)});
    };
    ShareWithdrawal still{.generation = earlier.generation,
                          .sharing = earlier.sharing && !flagOn("enabled"),
                          .names = earlier.names && !flagOn("share_names"),
                          .audio = earlier.audio && !flagOn("share_audio")};
    for (const auto& id : earlier.recordings)
        if (!db.exists("SELECT 1 FROM main.recordings WHERE id=?", {id}))
            still.recordings.insert(id);
    for (const auto& id : earlier.projects)
        if (!db.exists("SELECT 1 FROM main.projects WHERE id=?", {id}))
            still.projects.insert(id);
    // An entry for a project arises only when one of its folders is still absent, so the result
    // gains no empty sets here.
    for (const auto& [project, paths] : earlier.paths)
        for (const auto& path : paths)
            if (!db.exists("SELECT 1 FROM main.project_paths WHERE project_id=? AND path=?", {project, path}))
                still.paths[project].insert(path);
    return still;
}

// Compares with the snapshot in memory instead of a database. `sharing` stays false whatever
// `earlier` says, while names and audio stay withdrawn only if the snapshot does not share them.
ShareWithdrawal stillWithdrawnBeside(const ShareSnapshot& snapshot, const ShareWithdrawal& earlier) {
    ShareWithdrawal still{.generation = earlier.generation,
                          .names = earlier.names && !snapshot.shareNames,
                          .audio = earlier.audio && !snapshot.shareAudio};
    const auto shared = [](const auto& items, const std::string& id) {
        return std::ranges::find(items, id, [](const auto& item) { return item.id; }) != items.end();
    };
    for (const auto& id : earlier.recordings)
        if (!shared(snapshot.recordings, id))
            still.recordings.insert(id);
    for (const auto& id : earlier.projects)
        if (!shared(snapshot.projects, id))
            still.projects.insert(id);
    for (const auto& [project, paths] : earlier.paths) {
        // When the snapshot lacks the whole project, each of its withdrawn folders stays
        // withdrawn.
        const auto listed = std::ranges::find(snapshot.projects, project, &ShareProject::id);
        for (const auto& path : paths)
            if (listed == snapshot.projects.end() || std::ranges::find(listed->paths, path) == listed->paths.end())
                still.paths[project].insert(path);
    }
    return still;
}

// SQLite names the log by adding a suffix to the store's full file name. Asking for the size of a
// log that is not there sets the error, which counts as empty.
bool storeLogEmpty(const std::filesystem::path& path) {
    std::error_code missing;
    const auto size = std::filesystem::file_size(path.string() + "-wal", missing);
    return missing || size == 0;
}

// Compares the number of pages that the shared index claims with the size of the log file, reading
// both files directly and opening no database connection.
bool storeLogLost(const std::filesystem::path& path) {
    // The two copies of the index's header, in the byte order of the machine that wrote it, and how far the log was
    // emptied into the store; then the log's own header and the header of each page in it, as SQLite lays them out.
    struct IndexHeader {
        std::uint32_t version;
        std::uint32_t unused;
        std::uint32_t change;
        std::uint8_t initialised;
        std::uint8_t bigEndianChecksums;
        std::uint16_t pageSize;
        std::uint32_t pages;
        std::uint32_t storePages;
        std::array<std::uint32_t, 6> checksumsAndSalts;
    };
    // The bytes are copied straight into these structs, so padding would shift each later field.
    // The two copies take 96 bytes, and `emptiedPages` follows at offset 96.
    static_assert(sizeof(IndexHeader) == 48);
    struct Index {
        std::array<IndexHeader, 2> copies;
        std::uint32_t emptiedPages;
    };
    constexpr std::uint64_t logHeader = 32;
    constexpr std::uint64_t pageHeader = 24;
    try {
        std::array<char, sizeof(Index)> bytes{};
        if (FileDescriptor::open(path.string() + "-shm", O_RDONLY | O_NOFOLLOW).readAt(bytes, 0) != bytes.size())
            return false;
        Index index{};
        std::memcpy(&index, bytes.data(), sizeof index);
        const auto& header = index.copies[0];
        // Copies that differ are being written, and a log emptied into the store up to its last page holds nothing
        // that the store lacks, as when the last connection to it has emptied it and is removing it.
        if (std::memcmp(&index.copies[0], &index.copies[1], sizeof(IndexHeader)) != 0 || !header.initialised ||
            header.pages == 0 || index.emptiedPages >= header.pages)
            return false;
        // 65536 does not fit into the 16-bit field, so SQLite stores that page size as 1.
        const std::uint64_t pageSize = header.pageSize == 1 ? 65536 : header.pageSize;
        // Stays 0 when the log file is gone, which makes any index that gets this far name pages
        // that are lost.
        std::uint64_t logBytes = 0;
        if (struct stat log{}; lstat((path.string() + "-wal").c_str(), &log) == 0)
            logBytes = std::uint64_t(log.st_size);
        else if (errno != ENOENT)
            throwErrno("lstat");
        // With 3 pages of 4096 bytes the log needs at least 32 + 3 * (4096 + 24) = 12392 bytes. A
        // longer log is normal, because SQLite starts again at its beginning without having to
        // shorten it.
        return logBytes < logHeader + header.pages * (pageSize + pageHeader);
    } catch (const std::exception&) {
        return false;
    }
}

// BEGIN has to come first, so that the generation checked by holdsFor and the rows read later
// belong to the same snapshot of the store. A missing or empty withdrawal creates no views, and
// the statements then read the tables directly.
void beginWithdrawnRead(SQLiteDatabase& db, const std::optional<ShareWithdrawal>& withdrawal, bool logEmpty) {
    db.execute("BEGIN");
    if (withdrawal && !withdrawal->empty() && (logEmpty || holdsFor(db, *withdrawal)))
        fill(db, *withdrawal);
}

// The recording must exist in `main.recordings` and be absent from the unqualified `recordings`,
// which is the filtering view once fill has run. The first test also protects the last query,
// which would fail without its table.
bool withheldAheadOfStore(SQLiteDatabase& db, const std::string& id) {
    if (!db.exists("SELECT 1 FROM sqlite_temp_master WHERE name='withdrawal_of'") ||
        !db.exists("SELECT 1 FROM main.recordings WHERE id=?", {id}) ||
        db.exists("SELECT 1 FROM recordings WHERE id=?", {id}))
        return false;
    // A withdrawal of 9 over a store at 8 gives true. At 8 over 8 the recording was simply taken
    // back from this store, so the answer is false.
    const auto generation = db.value<std::string>("SELECT value FROM main.meta WHERE key='generation'");
    return db.value<std::int64_t>("SELECT generation FROM temp.withdrawal_of").value_or(0) >
           parseNumber<std::int64_t>(generation.value_or("")).value_or(0);
}

} // namespace orvane
