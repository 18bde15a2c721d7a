#pragma once

#include "base/JsonFields.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace orvane {

class SQLiteDatabase;
struct ShareSnapshot;

// What take-backs have withdrawn from the live store since it was published. It names only what went, so that a
// take-back costs what it withdraws, and every read leaves that out, until a publication replaces the store. Ids are
// the store's, in lower case.
struct ShareWithdrawal {
    // Of the store that it narrows; it holds for any older one too.
    std::int64_t generation = 0;
    // Each true where the user has stopped sharing at all, sharing speakers' names, or sharing audio.
    bool sharing = false;
    bool names = false;
    bool audio = false;
    std::set<std::string> recordings;
    std::set<std::string> projects;
    // The folders of projects that stay listed.
    std::map<std::string, std::set<std::string>> paths;

    bool empty() const;
    // Withdraws what `other` withdraws too.
    void add(const ShareWithdrawal& other);
    bool operator==(const ShareWithdrawal&) const = default;

    ORVANE_JSON_FIELDS(generation, sharing, names, audio, recordings, projects, paths)
};

// The withdrawal next to the store in `directory`; none when there is none. Fails when it cannot be read: nobody can
// then tell what the store still lets out.
std::optional<ShareWithdrawal> readShareWithdrawal(const std::filesystem::path& directory);

// What `earlier`, written for a store older than the one that `db` reads within its transaction, still withdraws from
// the store file: the commits since may be only in the store's log, and a store that loses it is read at the older
// generation again. All of it, but for what the store that `db` reads shares again.
ShareWithdrawal stillWithdrawnBeside(SQLiteDatabase& db, const ShareWithdrawal& earlier);
// The same beside the store that is written from `snapshot`.
ShareWithdrawal stillWithdrawnBeside(const ShareSnapshot& snapshot, const ShareWithdrawal& earlier);

// Whether the store at `path` has no log beside it, or an empty one, so that all that is read of it is in its file.
// That file may then hold pages of a generation older than the one that it names: where the emptying of its log was
// cut short, pages are written in their order, and the one that names the generation comes before most of those that
// held what went; and where the log was lost, the file says the generation before the publications in it.
bool storeLogEmpty(const std::filesystem::path& path);
// Whether the index of the log beside the store at `path`, which every connection shares, names pages that the log no
// longer has, as once someone removed the log beside a reader that keeps the index in use: nobody can then read the
// store until a new one takes its place. False where that cannot be told.
bool storeLogLost(const std::filesystem::path& path);

// Begins the read transaction on a store in which every later statement sees it without what `withdrawal` names, if
// it holds for the store: the tables keep their names, so the statements stay as they are. Beside a log that was
// empty (storeLogEmpty) when the withdrawal was read, it holds whatever generation the store names.
void beginWithdrawnRead(SQLiteDatabase& db, const std::optional<ShareWithdrawal>& withdrawal, bool logEmpty);

// Whether, in a read that beginWithdrawnRead began, the recording is in the store but left out by a withdrawal that
// names a newer generation than the store: one written beside a publication that the store does not hold, as one that
// lost its log, and which the publication that brings the store up to date may share again.
bool withheldAheadOfStore(SQLiteDatabase& db, const std::string& id);

} // namespace orvane
