#include "agent_share/store/AgentShareReader.h"

#include "agent_share/SharedDirectory.h"
#include "agent_share/audio/AudioFailure.h"
#include "agent_share/store/ShareQueries.h"
#include "agent_share/store/ShareStoreBuilder.h"
#include "agent_share/store/ShareWithdrawal.h"
#include "base/Json.h"
#include "base/Numbers.h"
#include "base/Task.h"
#include "base/Text.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <thread>

namespace orvane {

namespace {

using State = AgentShareStatus::State;

constexpr int tryLimit = 5;
constexpr auto retryDelay = 20ms;
// How long a read waits for another reader that holds the index of the store's log without having set it up, as one
// does for a moment while it finds that the disk has no room for it and turns to reading the log itself.
constexpr auto logIndexPatience = 3s;

std::atomic<bool> besideWriters = false;

bool flag(SQLiteDatabase& db, std::string_view key) {
    return share::meta(db, key) == "1";
}

AgentShareStatus statusOf(SQLiteDatabase& db) {
    const auto version = parseNumber<std::int64_t>(share::meta(db, "format_version"));
    if (version != AgentShareFormat::version)
        return {.state = State::incompatible, .version = version};
    if (!flag(db, "enabled"))
        return {.state = State::disabled};
    return {State::ready, parseNumber<std::int64_t>(share::meta(db, "generation")).value_or(0),
            Date{parseNumber<double>(share::meta(db, "generated_at")).value_or(0)}};
}

// A store that is missing while the user shares was removed, or taken away because it could not be brought up to date:
// by an application that is putting another in place, or by one that a kill ended before it could.
AgentShareStatus missingStore(const Path& directory) {
    if (std::error_code ignored; std::filesystem::exists(directory / AgentShareFormat::enabledMarkerName, ignored))
        return {.state = State::unavailable, .reason = "共享库文件缺失", .updating = applicationRuns(directory)};
    return {.state = State::notConfigured};
}

// A store that says sharing is off while the marker says that the user shares is the one that the first store since
// sharing was turned on replaces: agents are told, as for a missing store, that one is being put in place, unless a
// take-back since says that the user stopped sharing.
AgentShareStatus notYetShared(const Path& directory) {
    return {.state = State::unavailable, .reason = "共享库尚未建好", .updating = applicationRuns(directory)};
}

// Whether the marker that says that the user shares was put there after the withdrawal was last written, as when
// sharing was turned on again after a take-back that stopped it; a marker left from before it says nothing.
bool markedSinceWithdrawal(const Path& directory) {
    struct stat marker{};
    struct stat withdrawn{};
    if (stat((directory / AgentShareFormat::enabledMarkerName).c_str(), &marker) != 0)
        return false;
    if (stat((directory / AgentShareFormat::withdrawalName).c_str(), &withdrawn) != 0)
        return true;
    return std::tie(marker.st_mtim.tv_sec, marker.st_mtim.tv_nsec) >
           std::tie(withdrawn.st_mtim.tv_sec, withdrawn.st_mtim.tv_nsec);
}

bool sharesSinceStore(const Path& directory, const std::optional<ShareWithdrawal>& withdrawal) {
    std::error_code ignored;
    if (!std::filesystem::exists(directory / AgentShareFormat::enabledMarkerName, ignored))
        return false;
    return !(withdrawal && withdrawal->sharing) || markedSinceWithdrawal(directory);
}

// One that cannot be read leaves nobody able to tell what the store still lets out: tried again as the store is.
struct UnreadableWithdrawal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::optional<ShareWithdrawal> withdrawalIn(const Path& directory) {
    try {
        return readShareWithdrawal(directory);
    } catch (const std::exception& error) {
        throw UnreadableWithdrawal(error.what());
    }
}

// A recording that a withdrawal leaves out of a store that does not yet hold the publication that the withdrawal came
// beside may be shared again by the publication that brings the store up to date: agents are told so, not that it is
// gone.
void refuseBehindStore(SQLiteDatabase& db, const std::string& id, const Path& directory) {
    if (withheldAheadOfStore(db, id))
        throw AgentShareReadError(
            {.state = State::unavailable, .reason = "共享库尚未更新", .updating = applicationRuns(directory)});
}

AgentShareReadError unreadableStore() {
    return AgentShareReadError({.state = State::unavailable, .reason = "共享库无法读取或已损坏"});
}

// A store that cannot be opened on a disk without room for another page or file wants what reading it takes made
// there, as the log that SQLite reads beside it: the user can free room, and the store need not be damaged.
// One that cannot be read since it lost its log is built whole at once by the application while it runs.
AgentShareReadError failedRead(const SQLiteError& error, const Path& directory) {
    struct statvfs disk{};
    const bool full = isOutOfSpace(error) || (!error.isDamaged() && statvfs(directory.c_str(), &disk) == 0 &&
                                              (disk.f_bavail == 0 || disk.f_favail == 0));
    if (!full && !error.isDamaged() && storeLogLost(directory / AgentShareFormat::databaseName) &&
        applicationRuns(directory))
        return AgentShareReadError({.state = State::unavailable, .reason = "共享库无法读取或已损坏", .updating = true});
    return AgentShareReadError({.state = State::unavailable,
                                .reason = full ? "共享目录所在的磁盘已满" : "共享库无法读取或已损坏",
                                .diskFull = full,
                                .busy = error.isBusy()});
}

} // namespace

template <class Body>
auto AgentShareReader::read(Body body) const {
    const auto path = directory_ / AgentShareFormat::databaseName;
    const auto patienceEnds = std::chrono::steady_clock::now() + logIndexPatience;
    for (int attempt = 1;; ++attempt) {
        if (std::error_code ignored; !std::filesystem::exists(path, ignored))
            throw AgentShareReadError(missingStore(directory_));
        try {
            // Before the store: a publication replaces the store before it removes the withdrawal.
            const auto withdrawal = withdrawalIn(directory_);
            const bool logEmpty = storeLogEmpty(path);
            SQLiteDatabase db(path, besideWriters ? SQLiteDatabase::Access::readOnlyBesideWriters
                                                  : SQLiteDatabase::Access::readOnly);
            beginWithdrawnRead(db, withdrawal, logEmpty);
            if (const auto status = statusOf(db);
                status.state == State::disabled && sharesSinceStore(directory_, withdrawal))
                throw AgentShareReadError(notYetShared(directory_));
            else if (status.state != State::ready)
                throw AgentShareReadError(status);
            return body(db);
        } catch (const SQLiteError& error) {
            if (attempt >= tryLimit && !(error.awaitsLogIndex() && std::chrono::steady_clock::now() < patienceEnds))
                throw failedRead(error, directory_);
        } catch (const UnreadableWithdrawal&) {
            if (attempt >= tryLimit)
                throw unreadableStore();
        }
        std::this_thread::sleep_for(retryDelay);
    }
}

void AgentShareReader::leaveTheLogIndexToWriters() {
    besideWriters = true;
}

AgentShareStatus AgentShareReader::status() const {
    try {
        return read(statusOf);
    } catch (const AgentShareReadError& error) {
        return error.status().value();
    } catch (const std::exception&) {
        return {.state = State::unavailable, .reason = "读取失败"};
    }
}

bool AgentShareReader::logsQueries() const {
    return read([](SQLiteDatabase& db) { return flag(db, "log_queries"); });
}

std::vector<ShareProjectSummary> AgentShareReader::projects() const {
    return read(share::projects);
}

ShareSearchPage AgentShareReader::search(const ShareSearchQuery& query) const {
    const auto terms = share::checkedTerms(query);
    return read([&](SQLiteDatabase& db) { return share::search(db, query, terms); });
}

ShareRecordingDetail AgentShareReader::recording(std::string_view id) const {
    return read([&](SQLiteDatabase& db) {
        refuseBehindStore(db, text::lowercased(id), directory_);
        return share::recording(db, text::lowercased(id));
    });
}

ShareTranscriptPage AgentShareReader::transcript(std::string_view id, std::int64_t cursor, std::optional<double> from,
                                                 std::optional<double> to) const {
    if (from && to && *to < *from)
        throw AgentShareReadError::invalidArgument("结束时间不能早于开始时间");
    return read([&](SQLiteDatabase& db) {
        refuseBehindStore(db, text::lowercased(id), directory_);
        return share::transcript(db, text::lowercased(id), cursor, from, to);
    });
}

void AgentShareReader::checkAudio() const {
    try {
        require(read([](SQLiteDatabase& db) { return flag(db, "share_audio"); }), AudioFailure::disabled);
    } catch (const AgentShareReadError& error) {
        require(error.status()->state != State::disabled, AudioFailure::disabled);
        throw;
    }
}

std::optional<AgentShareReader::SavedAudio> AgentShareReader::savedAudio(const Uuid& id) const {
    const auto wanted = text::lowercased(id.string());
    const auto [row, withoutRoom] = read([&](SQLiteDatabase& db) {
        require(flag(db, "share_audio"), AudioFailure::disabled);
        refuseBehindStore(db, wanted, directory_);
        auto found = db.firstRow("SELECT r.title,a.mirror FROM recordings r LEFT JOIN audio a ON a.recording_id=r.id "
                                 "WHERE r.id=?",
                                 {wanted});
        const auto listed =
            db.value<std::string>("SELECT value FROM meta WHERE key=?", {std::string(audioWithoutRoomKey)});
        const auto ids = listed ? text::split(*listed, " ") : std::vector<std::string_view>();
        return std::pair(std::move(found), std::ranges::find(ids, std::string_view(wanted)) != ids.end());
    });
    if (!row)
        return std::nullopt;
    const auto mirror = row->find<std::string>("mirror");
    // Said as a full disk, so that agents are told what the user is.
    if (!mirror && withoutRoom)
        throw SystemFailure(AudioFailure::unavailable, ENOSPC);
    require(mirror.has_value(), AudioFailure::unavailable);
    return SavedAudio{row->get<std::string>("title"), decodeJson<AudioMirror>(*mirror)};
}

std::map<Uuid, AudioMirror> AgentShareReader::audioIndex() const {
    std::map<Uuid, AudioMirror> index;
    for (const auto& row : read([](SQLiteDatabase& db) { return db.rows("SELECT * FROM audio"); }))
        std::ignore = outcomeOf([&] {
            index.emplace(row.get<Uuid>("recording_id"), decodeJson<AudioMirror>(row.get<std::string>("mirror")));
        });
    return index;
}

} // namespace orvane
