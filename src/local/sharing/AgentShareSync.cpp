#include "local/sharing/AgentShareSync.h"

#include "agent_share/SharedDirectory.h"
#include "agent_share/SharedRoom.h"
#include "agent_share/audio/AudioStore.h"
#include "agent_share/store/AgentShareWriter.h"
#include "agent_share/store/ShareQueries.h"
#include "agent_share/store/ShareStoreBuilder.h"
#include "agent_share/store/ShareWithdrawal.h"
#include "base/Json.h"
#include "base/Log.h"
#include "base/Numbers.h"
#include "base/Text.h"
#include "local/library/DescriptorAudioFile.h"
#include "local/library/LocalLibrary.h"
#include "local/library/RecordingRows.h"
#include "local/sharing/AgentShareLibrary.h"
#include "local/sharing/AgentShareSnapshot.h"
#include "local/sharing/ShareLogSettler.h"
#include "platform/database/DatabaseQueue.h"
#include "platform/files/Files.h"

#include <condition_variable>
#include <thread>

namespace orvane {
namespace {

using AgentShareWriter::Conflict;

constexpr int maximumAttempts = 4;
// The tables whose commits may change who can read what.
std::set<std::string> watchedTables() {
    return {"agent_share_settings", "recordings", "audio_assets", "projects", "project_paths"};
}

std::string storeID(const Uuid& id) {
    return text::lowercased(id.string());
}

// As agents read it: without what a take-back withdrew since it was published.
template <class Body>
auto readAsAgents(const Path& directory, Body body) {
    const auto withdrawal = readShareWithdrawal(directory);
    const auto path = directory / AgentShareFormat::databaseName;
    const bool logEmpty = storeLogEmpty(path);
    SQLiteDatabase db(path, SQLiteDatabase::Access::readOnly);
    beginWithdrawnRead(db, withdrawal, logEmpty);
    return body(db);
}

// The generation of the store in `directory`, where it is of this format.
std::optional<std::int64_t> generationIn(const Path& directory) {
    return outcomeOf([&] {
               SQLiteDatabase db(directory / AgentShareFormat::databaseName, SQLiteDatabase::Access::readOnly);
               db.execute("BEGIN");
               return share::meta(db, "format_version") == std::to_string(AgentShareFormat::version)
                          ? parseNumber<std::int64_t>(share::meta(db, "generation"))
                          : std::nullopt;
           })
        .value_or(std::nullopt);
}

// The audio of the recordings that the library lets agents hear.
std::map<Uuid, LibraryAsset> sharedAssets(const LocalLibrary& library) {
    const AgentShareLibrary sharing(library);
    const auto settings = sharing.settings();
    if (!settings.enabled || !settings.shareAudio)
        return {};
    std::map<Uuid, LibraryAsset> assets;
    for (const auto& row : sharing.sharedRows(settings))
        if (const auto asset = outcomeOf([&] { return RecordingRows::asset(row); }))
            assets.emplace(row.get<Uuid>("id"), *asset);
    return assets;
}

std::map<Uuid, AgentAudioSource> audioSources(const LocalLibrary& library) {
    std::map<Uuid, AgentAudioSource> sources;
    for (const auto& [id, asset] : sharedAssets(library))
        sources[id] = {asset.fingerprint, asset.path.extension(), [paths = library.paths(), asset] {
                           paths.validateRootIdentity();
                           auto file = paths.readHandle(asset.path);
                           require(paths.captureStamp(file).bytes == asset.bytes &&
                                       DescriptorAudioFile(file).metadata() == asset.metadata,
                                   LocalLibraryError::changedAudio);
                           return file;
                       }};
    return sources;
}

// Removes the audio that the library no longer lets out, waiting for the audio folder's lock for at most `patience`.
// Whether it is still owed: another program, as an agent stopped inside an audio call, held the lock for longer. Where
// it fails otherwise, all the audio goes.
bool restrictToGrants(const LocalLibrary& library, const Path& directory, LiveAudioFeed* liveAudio,
                      std::chrono::milliseconds patience) {
    const auto restricted = outcomeOf([&] {
        if (!AudioStore::exists(directory))
            return;
        // Only which recordings keep their audio, not their assets, in the commit that the whole library waits for.
        const AgentShareLibrary sharing(library);
        const auto settings = sharing.settings();
        const bool audio = settings.enabled && settings.shareAudio;
        const bool live = audio && settings.allowsLive(true);
        if (liveAudio && !live)
            liveAudio->stop();
        std::set<Uuid> retained;
        if (audio)
            for (const auto& id : std::views::keys(sharing.sharedRecordings(settings)))
                retained.insert(id);
        AgentShareWriter::restrictAudio(directory, retained, live, patience);
    });
    if (restricted)
        return false;
    const auto& error = exceptionOf(restricted.error());
    if (AudioStore::waitedInVain(error))
        return true;
    logWarning("sharing", "{}", error.what());
    if (liveAudio)
        bestEffort("sharing", [&] { liveAudio->stop(); });
    const auto all = outcomeOf([&] { AgentShareWriter::restrictAudio(directory, {}, false, patience); });
    if (all)
        return false;
    logWarning("sharing", "{}", exceptionOf(all.error()).what());
    return AudioStore::waitedInVain(exceptionOf(all.error()));
}

// What the note of a take-back holds beside what it withdraws: the recordings, in lower case, that its commit moves to
// the trash, whether shared or not.
struct TakeBackMoves {
    std::optional<std::set<std::string>> trashed;

    ORVANE_JSON_FIELDS(trashed)
};

// The recordings that the commit under way moves to the trash, as those of a batch go at one moment: all that went at
// the moment of any recording withdrawn from agents that is now in the trash, which it was not before.
std::set<std::string> trashedWith(const LocalLibrary& library, const std::set<std::string>& withdrawn) {
    return library.database().read([&](SQLiteDatabase& db) {
        std::set<double> moments;
        for (const auto& id : withdrawn)
            if (const auto parsed = Uuid::parse(id))
                if (const auto moment = db.value<double>(
                        "SELECT deleted_at FROM recordings WHERE id=? AND deleted_at IS NOT NULL", {*parsed}))
                    moments.insert(*moment);
        std::set<std::string> trashed;
        for (const double moment : moments)
            for (const auto& id : db.column<std::string>("SELECT id FROM recordings WHERE deleted_at=?", {moment}))
                if (const auto parsed = Uuid::parse(id))
                    trashed.insert(storeID(*parsed));
        return trashed;
    });
}

// The name under which a note of a take-back is written before its rename.
std::string takeBackTemporary() {
    return fmt::format("{}.{}.tmp", AgentShareFormat::takeBackName, Uuid::random());
}

// A kill between writing the note of a take-back and its rename leaves it under its temporary name, which nothing
// reads. Only the application writes such notes, and it is not yet taking anything back.
void removeUnrenamedTakeBacks(const Path& directory) {
    if (std::error_code ignored; !std::filesystem::exists(directory, ignored))
        return;
    bestEffort("sharing", [&] {
        const auto folder = openSharedDirectory(directory);
        const auto prefix = fmt::format("{}.", AgentShareFormat::takeBackName);
        for (const auto& name : listFolder(folder))
            if (name.starts_with(prefix) && name.ends_with(".tmp"))
                removeFileAt(folder, name);
    });
}

// An emptying that the disk has no room for, where the store grows by what its log holds and something else took the
// room after the commit, is tried again as for a log that readers hold, though only once the disk has more free than
// it had then: the log is not left beside the store for the next publication to empty.
AgentShareWriter::Publication::Emptying waitingForRoom(Path directory,
                                                       AgentShareWriter::Publication::Emptying emptying) {
    auto freeAtFailure = std::make_shared<std::optional<std::int64_t>>();
    return [directory = std::move(directory), emptying = std::move(emptying),
            freeAtFailure]() -> std::optional<std::int64_t> {
        const auto free = [&] { return outcomeOf([&] { return sharedRoom::available(directory); }).value_or(0); };
        if (*freeAtFailure && free() <= **freeAtFailure)
            return std::nullopt;
        try {
            return emptying();
        } catch (const std::exception& error) {
            if (!isOutOfSpace(error))
                throw;
            if (!*freeAtFailure)
                logWarning("sharing", "The share store's log waits for room on the disk to be emptied: {}",
                           error.what());
            *freeAtFailure = free();
            return std::nullopt;
        }
    };
}

} // namespace

// Takes the audio that a commit withdrew out of the audio folder once another program lets go of its lock: the
// commit waits for it only a moment, and the withdrawal beside the store refuses that audio to agents meanwhile. Tried
// again every little while, as long as the lock stays held.
class AgentShareSync::AudioRestriction {
public:
    // `restrict` says whether the lock was still held.
    explicit AudioRestriction(std::function<bool()> restrict)
        : restrict_(std::move(restrict)), thread_([this](const std::stop_token& stop) { run(stop); }) {}

    void owe() {
        {
            const std::scoped_lock lock(mutex_);
            owed_ = true;
        }
        wake_.notify_all();
    }

private:
    static constexpr auto retryPause = std::chrono::milliseconds(500);

    void run(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        while (wake_.wait(lock, stop, [this] { return owed_; })) {
            owed_ = false;
            lock.unlock();
            const bool held = restrict_();
            lock.lock();
            if (held && !wake_.wait_for(lock, stop, retryPause, [this] { return owed_; }) && !stop.stop_requested())
                owed_ = true;
        }
    }

    const std::function<bool()> restrict_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    bool owed_ = false;
    std::jthread thread_;
};

ScopeExit AgentShareSync::guard(std::shared_ptr<LocalLibrary> library, Path directory) {
    auto audio = std::make_shared<AudioRestriction>([library = std::weak_ptr(library), directory] {
        const auto open = library.lock();
        return open && restrictToGrants(*open, directory, nullptr, AudioStore::shortWait);
    });
    enforceWithoutPublisher(*library, directory, *audio);
    removeWithdrawn(directory);
    auto& database = library->database();
    auto enforcement = database.observeBeforeCommit(
        watchedTables(), [library = std::weak_ptr(library), directory, audio](SQLiteDatabase&) {
            if (const auto open = library.lock())
                enforceWithoutPublisher(*open, directory, *audio);
        });
    auto disposal = database.observe(watchedTables(), [directory](SQLiteDatabase&) {
        forgetTakeBack(directory);
        removeWithdrawn(directory);
    });
    return ScopeExit([enforcement = std::move(enforcement), disposal = std::move(disposal), audio] mutable {
        enforcement.reset();
        disposal.reset();
        audio.reset();
    });
}

// A store that cannot be read, or is missing, lets agents read nothing, and removing it changes nothing.
void AgentShareSync::enforceWithoutPublisher(const LocalLibrary& library, const Path& directory,
                                             AudioRestriction& audio) {
    const auto allowed = outcomeOf([&] { return reachOf(library); });
    const auto published = outcomeOf([&] { return storedReach(directory); }).value_or(std::nullopt);
    const bool narrowed = allowed && published &&
                          (published->within(*allowed) ||
                           withdrawBeyond(library, directory, *published, published->narrowedTo(*allowed)));
    if (!narrowed && AgentShareWriter::withhold(directory) == AgentShareWriter::Withholding::stillReadable)
        logError("sharing", "A withdrawal could not take an earlier run's store out of agents' reach");
    if (restrictToGrants(library, directory, nullptr, AudioStore::momentaryWait))
        audio.owe();
}

AgentShareSync::AgentShareSync(std::shared_ptr<LocalLibrary> library, Path directory)
    : library_(std::move(library)),
      directory_(std::move(directory)),
      inherited_(inheritedReach(directory_)),
      inheritedGeneration_(generationIn(directory_)) {
    makeFolders(directory_);
    checkWritable(directory_);
    audioRestriction_ = std::make_unique<AudioRestriction>(
        [this] { return restrictToGrants(*library_, directory_, liveAudio_.get(), AudioStore::shortWait); });
    // What a kill left on its way to removal.
    disposeWithdrawn();
    // Before the commit, so that a kill cannot leave agents reading what it withdraws.
    observation_ =
        library_->database().observeBeforeCommit(watchedTables(), [this](SQLiteDatabase&) { enforceRights(); });
    disposalAfterCommit_ = library_->database().observe(watchedTables(), [this](SQLiteDatabase&) {
        forgetTakeBack(directory_);
        disposeWithdrawn();
    });
    logSettler_ = std::make_unique<ShareLogSettler>([this](const auto& emptying) { return settleLog(emptying); });
    takeUpWithdrawal();
}

// What an earlier run withdrew beside the store stays written down as though this run had, until the store file itself
// holds a later generation: its log may still hold the publications since, which a reader keeps from being emptied.
// Only the emptying that follows this run's first publication tells that: a store that lost its log after a kill
// inside an emptying may name a later generation than some of its pages hold.
void AgentShareSync::takeUpWithdrawal() {
    auto written = outcomeOf([this] { return readShareWithdrawal(directory_); }).value_or(std::nullopt);
    const std::scoped_lock lock(mutex_);
    withdrawn_ = std::move(written);
}

// No commit calls on what goes after this.
AgentShareSync::~AgentShareSync() {
    observation_.reset();
    disposalAfterCommit_.reset();
}

bool AgentShareSync::settleLog(const AgentShareWriter::Publication::Emptying& emptying) {
    const std::scoped_lock settling(settling_);
    std::optional<std::int64_t> held;
    try {
        held = emptying();
    } catch (const std::exception& error) {
        // Tried again on the settler's schedule, as a log that readers hold: an error that stays is said once.
        if (!std::exchange(emptyingFails_, true))
            logWarning("sharing", "The share store's log could not be emptied: {}", error.what());
        return false;
    }
    emptyingFails_ = false;
    if (!held)
        return false;
    const std::scoped_lock lock(mutex_);
    if (withdrawn_ && withdrawn_->generation < *held)
        withdrawn_.reset();
    return true;
}

bool AgentShareSync::withdrawBeyond(const LocalLibrary& library, const Path& directory, const Reach& published,
                                    const Reach& narrowed,
                                    const std::function<std::optional<AgentShareWriter::KnownStore>()>& known) {
    const auto withdrawal = published.withdrawnBy(narrowed);
    noteTakeBack(library, directory, withdrawal);
    return AgentShareWriter::withdraw(directory, withdrawal, known);
}

// Asked under the shared directory's lock, under which a publication commits: what it tells is that of the store in
// place, or of a newer one whose commit failed, for which a withdrawal holds as well.
std::optional<AgentShareWriter::KnownStore> AgentShareSync::knownStore() const {
    const std::scoped_lock lock(mutex_);
    const auto& reached = published_ ? published_ : inherited_;
    const auto generation = published_ ? publishedGeneration_ : inheritedGeneration_;
    if (!reached || !generation)
        return std::nullopt;
    return AgentShareWriter::KnownStore{.generation = *generation,
                                        .stillWithdrawn = [reach = *reached](const ShareWithdrawal& earlier) {
                                            return reach.stillWithdrawnBeside(earlier);
                                        }};
}

// Not synced: a kill leaves it in place, and before the commit the withdrawal beside the store syncs the directory.
void AgentShareSync::noteTakeBack(const LocalLibrary& library, const Path& directory,
                                  const ShareWithdrawal& withdrawal) {
    bestEffort("sharing", [&] {
        auto note = toJson(withdrawal);
        if (const auto trashed = trashedWith(library, withdrawal.recordings); !trashed.empty())
            note["trashed"] = toJson(trashed);
        const auto folder = openSharedDirectory(directory);
        const auto temporary = takeBackTemporary();
        ScopeExit discard([&] { bestEffort("sharing", [&] { removeFileAt(folder, temporary); }); });
        folder.openAt(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW).write(writeJson(note));
        renameReplacing(folder, temporary, folder, AgentShareFormat::takeBackName);
        discard.dismiss();
    });
}

void AgentShareSync::forgetTakeBack(const Path& directory) {
    bestEffort("sharing", [&] { removeFileAt(openSharedDirectory(directory), AgentShareFormat::takeBackName); });
}

std::optional<AgentShareSync::UndoneTakeBack> AgentShareSync::undoneTakeBack(const LocalLibrary& library,
                                                                             const Path& directory) {
    removeUnrenamedTakeBacks(directory);
    const auto path = directory / AgentShareFormat::takeBackName;
    if (std::error_code ignored; !std::filesystem::exists(path, ignored))
        return std::nullopt;
    const ScopeExit forget([&] { forgetTakeBack(directory); });
    const auto bytes = readFile(path);
    const auto noted = decodeJson<ShareWithdrawal>(bytes);
    const auto trashed = decodeJson<TakeBackMoves>(bytes).trashed.value_or(std::set<std::string>());
    const auto allowed = reachOf(library);
    // An erase cut short that is still to make its recordings 不共享 tells of them itself: they are not left shared.
    const auto owed = library.erasuresOwingUnsharing();
    UndoneTakeBack undone;
    for (const auto& row : AgentShareLibrary(library).sharedRows(AgentShareLibrary(library).settings()))
        if (const auto id = row.get<Uuid>("id"); noted.recordings.contains(storeID(id)) && !owed.contains(id))
            undone.titles.push_back(row.get<std::string>("title"));
    if (!trashed.empty())
        for (const auto& row : library.database().read([](SQLiteDatabase& db) {
                 return db.rows("SELECT id,title FROM recordings WHERE deleted_at IS NULL ORDER BY created_at DESC,id");
             }))
            if (const auto id = row.find<Uuid>("id"); id && trashed.contains(storeID(*id)) && !owed.contains(*id))
                undone.untrashed.push_back(row.get<std::string>("title"));
    const auto stillListed = [&](const std::string& project) {
        const auto id = Uuid::parse(project);
        return id && allowed.projects.contains(*id);
    };
    const auto pathStillListed = [&](const std::string& project, const std::set<std::string>& paths) {
        const auto id = Uuid::parse(project);
        const auto found = id ? allowed.projects.find(*id) : allowed.projects.end();
        return found != allowed.projects.end() &&
               std::ranges::any_of(paths, [&](const auto& path) { return found->second.contains(path); });
    };
    for (const auto& project : AgentShareLibrary(library).projects()) {
        const auto id = storeID(project.id);
        const auto paths = noted.paths.find(id);
        if ((noted.projects.contains(id) && stillListed(id)) ||
            (paths != noted.paths.end() && pathStillListed(id, paths->second)))
            undone.projects.push_back(project.name);
    }
    const bool said = !undone.titles.empty() || !undone.untrashed.empty() || !undone.projects.empty();
    const bool left =
        (noted.sharing && allowed.enabled) || (noted.names && allowed.names) || (noted.audio && allowed.audio);
    return said || left ? std::optional(undone) : std::nullopt;
}

void AgentShareSync::disposeWithdrawn() {
    disposal_.post([directory = directory_] { removeWithdrawn(directory); });
}

AgentShareWriter::Written AgentShareSync::rebuild(const std::stop_token& stop) {
    std::int64_t stored = 0;
    for (int attempt = 1;; ++attempt) {
        throwIfCancelled(stop);
        try {
            return publish(nextGeneration(stored), stop);
        } catch (const Error<Conflict>& conflict) {
            if (attempt == maximumAttempts)
                throw;
            // The counter of a library that was recreated or restored is behind the store's.
            const bool superseded = conflict.code() == Conflict::supersededGeneration;
            if (superseded)
                stored = conflict.number();
            logInfo("sharing", "A publication is begun again, since {}",
                    superseded ? fmt::format("the share store holds generation {} already", stored)
                               : std::string("the library changed while it was written"));
        }
    }
}

std::int64_t AgentShareSync::nextGeneration(std::int64_t stored) const {
    try {
        return AgentShareLibrary(*library_).nextGeneration(stored);
    } catch (const std::exception& error) {
        const int number = errnoOf(error);
        if (number == 0)
            throw;
        logWarning("sharing", "the library did not number a publication: {}", error.what());
        throw SystemFailure(LocalLibraryError::storeUnavailable, number);
    }
}

// A store can be narrowed by the withdrawal beside it, but for sharing or audio turned off, which also undo what a
// publication does outside the store (the marker that says that the user shares, the audio copies).
bool AgentShareSync::publishable(std::uint64_t start, const Reach& reached) const {
    if (revision_ == start)
        return true;
    return !allowedSinceUnknown_ && allowedSince_ && (!reached.enabled || allowedSince_->enabled) &&
           (!reached.audio || allowedSince_->audio);
}

AgentShareWriter::Written AgentShareSync::publish(std::int64_t generation, const std::stop_token& stop) {
    logSettler_->settleOwed();
    const auto start = [this] {
        const std::scoped_lock lock(mutex_);
        allowedSince_.reset();
        allowedSinceUnknown_ = false;
        return revision_;
    }();
    // What the live store holds already is not decoded again, and what the library has not changed since it was
    // written is not even read. Until this run has published, the library may have been put back from a copy since
    // an earlier run wrote the store: its count of changes would then not say what the store lacks.
    auto stored = outcomeOf([&] {
                      return storedRecordingInputs(directory_ / AgentShareFormat::databaseName);
                  }).value_or(StoredInputs());
    if (const std::scoped_lock lock(mutex_); !publishedInThisRun_)
        stored.libraryChange.clear();
    // The store is written while the transcripts are still being decoded.
    const auto fill = AgentShareSnapshotFill::begin(*library_, stop, stored, &spokenNames_);
    // What the rights were when the publication began, which they still are if it succeeds: those that its headings
    // were read with.
    const auto reached = fill ? reachOf(fill->snapshot()) : Reach();
    // The audio that it copies, read with them.
    const auto sources = fill ? audioSources(*library_) : std::map<Uuid, AgentAudioSource>();
    library_->faults().reach(PublicationFault::headingsRead);
    // What the changes since the headings were read withdrew from them, written down beside the store at its commit.
    ShareWithdrawal withdrawnSince;
    const AgentShareWriter::Publication publication{
        .directory = directory_,
        .generation = generation,
        // A change that it can still be committed beside does not put it off: the next publication brings the change.
        .current =
            [&] {
                const std::scoped_lock lock(mutex_);
                return publishable(start, reached);
            },
        .commit =
            [&](const auto& step) {
                library_->faults().reach(PublicationFault::commitBegun);
                const std::scoped_lock lock(mutex_);
                require(publishable(start, reached), Conflict::staleRevision);
                const auto narrowed = revision_ == start ? reached : reached.narrowedTo(*allowedSince_);
                withdrawnSince = reached.withdrawnBy(narrowed);
                publishedGeneration_ = std::max(publishedGeneration_.value_or(0), generation);
                step();
                // A change that comes now is weighed against this store, as far as agents read it.
                published_ = narrowed;
                publishedInThisRun_ = true;
                // What was withdrawn stays written down until the store file itself holds this generation.
                withheld_ = false;
                unwithdrawn_ = false;
                if (!withdrawnSince.empty())
                    if (const auto written = outcomeOf([this] { return readShareWithdrawal(directory_); });
                        written && *written)
                        withdrawn_ = **written;
            },
        .stop = stop,
        .awaitRecording = [&](std::size_t index) { fill->await(index); },
        .inputsOf = [&](std::size_t index) { return fill->inputs(index); },
        .inputsWithNamesTurnedOf = [&](std::size_t index) { return fill->inputsWithNamesTurned(index); },
        .spokenNames = &spokenNames_,
        .awaitingAll = [&] { fill->fillAll(); },
        .doneWith = [&](std::size_t index) { fill->giveBack(index); },
        .withdrawnAtCommit = [&] { return withdrawnSince; },
        .withdrawnSince =
            [&](const Uuid& id) {
                const std::scoped_lock lock(mutex_);
                return revision_ != start && (!allowedSince_ || !allowedSince_->recordings.contains(id));
            },
        .afterwards = [this](auto emptying) { logSettler_->owe(waitingForRoom(directory_, std::move(emptying))); }};
    AgentShareWriter::Written written;
    if (fill)
        written = AgentShareWriter::write(fill->snapshot(), sources, publication);
    else
        AgentShareWriter::writeDisabled(publication);
    require(publication.current(), Conflict::staleRevision);
    // The audio of what the changes since withdrew, which the publication may have copied again.
    if (!withdrawnSince.empty() && restrictToGrants(*library_, directory_, liveAudio_.get(), AudioStore::momentaryWait))
        audioRestriction_->owe();
    return written;
}

bool AgentShareSync::outrunsRights() const {
    const auto allowed = reach();
    const std::scoped_lock lock(mutex_);
    return !published_ || !published_->within(allowed);
}

bool AgentShareSync::rightsPending() const {
    const auto allowed = reach();
    const std::scoped_lock lock(mutex_);
    return !published_ || *published_ != allowed;
}

std::optional<std::set<Uuid>> AgentShareSync::readable() const {
    const std::scoped_lock lock(mutex_);
    const auto& reached = published_ ? published_ : inherited_;
    if (!reached)
        return std::nullopt;
    return reached->enabled ? reached->recordings : std::set<Uuid>();
}

AgentShareWriter::Withholding AgentShareSync::withhold() {
    const auto withheld = AgentShareWriter::withhold(directory_);
    disposeWithdrawn();
    if (withheld != AgentShareWriter::Withholding::stillReadable) {
        const std::scoped_lock lock(mutex_);
        published_ = Reach();
        withdrawn_.reset();
        unwithdrawn_ = false;
    }
    return withheld;
}

bool AgentShareSync::keepWithdrawn() {
    const std::scoped_lock settling(settling_);
    const auto withdrawn = [this] {
        const std::scoped_lock lock(mutex_);
        return withdrawn_;
    }();
    if (!withdrawn)
        return false;
    const auto restored = AgentShareWriter::keepWithdrawn(directory_, *withdrawn);
    if (!restored.amiss)
        return false;
    logWarning("sharing", "What was withdrawn from the store was changed from outside, and is written again");
    if (!restored.withdrawn && withhold() != AgentShareWriter::Withholding::stillReadable) {
        const std::scoped_lock lock(mutex_);
        withheld_ = true;
    }
    return true;
}

bool AgentShareSync::publishedWithinRights(const LocalLibrary& library, const Path& directory) {
    const auto published = storedReach(directory);
    return published && published->within(reachOf(library));
}

// What the store in `directory` lets agents read; nothing where there is none. Absent when that cannot be told.
std::optional<AgentShareSync::Reach> AgentShareSync::storedReach(const Path& directory) {
    return readAsAgents(directory, [](SQLiteDatabase& db) -> std::optional<Reach> {
        Reach published{.enabled = share::meta(db, "enabled") == "1",
                        .names = share::meta(db, "share_names") == "1",
                        .audio = share::meta(db, "share_audio") == "1"};
        for (const auto& id : db.column<std::string>("SELECT id FROM recordings")) {
            const auto parsed = Uuid::parse(id);
            if (!parsed)
                return std::nullopt;
            published.recordings.insert(*parsed);
        }
        for (const auto& id : db.column<std::string>("SELECT id FROM projects")) {
            const auto parsed = Uuid::parse(id);
            if (!parsed)
                return std::nullopt;
            const auto paths = db.column<std::string>("SELECT path FROM project_paths WHERE project_id=?", {id});
            published.projects[*parsed] = std::set(paths.begin(), paths.end());
        }
        return published;
    });
}

std::optional<AgentShareSync::Reach> AgentShareSync::inheritedReach(const Path& directory) {
    if (std::error_code ignored; !std::filesystem::exists(directory / AgentShareFormat::databaseName, ignored))
        return Reach();
    return outcomeOf([&] { return storedReach(directory); }).value_or(std::nullopt);
}

std::set<Uuid> AgentShareSync::readableIn(const Path& directory) {
    if (std::error_code ignored; !std::filesystem::exists(directory / AgentShareFormat::databaseName, ignored))
        return {};
    return readAsAgents(directory, [](SQLiteDatabase& db) {
        // What the reader refuses to serve.
        if (share::meta(db, "format_version") != std::to_string(AgentShareFormat::version) ||
            share::meta(db, "enabled") != "1")
            return std::set<Uuid>();
        std::set<Uuid> readable;
        for (const auto& id : db.column<std::string>("SELECT id FROM recordings"))
            readable.insert(Uuid::parse(id).value());
        return readable;
    });
}

AgentShareSync::Reach AgentShareSync::reach() const {
    return reachOf(*library_);
}

AgentShareSync::Reach AgentShareSync::reachOf(const LocalLibrary& library) {
    const AgentShareLibrary sharing(library);
    const auto settings = sharing.settings();
    if (!settings.enabled)
        return {};
    Reach reach{
        .enabled = true, .names = settings.shareNames, .audio = settings.shareAudio, .live = settings.allowsLive(true)};
    std::set<Uuid> holdingShared;
    for (const auto& [id, project] : sharing.sharedRecordings(settings)) {
        reach.recordings.insert(id);
        if (project)
            holdingShared.insert(*project);
    }
    // As a publication lists them: a project that only holds a shared recording without its folders.
    for (const auto& project : sharing.projectShares()) {
        if (project.shared.value_or(settings.scope == AgentShareScope::all))
            reach.projects.emplace(project.id, std::set(project.paths.begin(), project.paths.end()));
        else if (holdingShared.contains(project.id))
            reach.projects.emplace(project.id, std::set<std::string>());
    }
    return reach;
}

AgentShareSync::Reach AgentShareSync::reachOf(const ShareSnapshot& snapshot) {
    Reach reach{
        .enabled = true, .names = snapshot.shareNames, .audio = snapshot.shareAudio, .live = snapshot.liveAllowed};
    for (const auto& recording : snapshot.recordings)
        reach.recordings.insert(Uuid::parse(recording.id).value());
    for (const auto& project : snapshot.projects)
        reach.projects.emplace(Uuid::parse(project.id).value(), std::set(project.paths.begin(), project.paths.end()));
    return reach;
}

// A publication that replaces the store comes later, and a kill may come first: what agents read must already be
// within what the user allows when the commit that withdrew it returns. The rest stays readable, unless what was
// withdrawn cannot be written down beside the store, as on a full disk: then the store goes.
void AgentShareSync::narrowTo(const std::optional<Reach>& published, const std::optional<Reach>& allowed) {
    if (published && published->within(Reach()))
        return;
    if (allowed && published && published->within(*allowed))
        return;
    if (allowed && published) {
        const auto narrowed = published->narrowedTo(*allowed);
        if (withdrawBeyond(*library_, directory_, *published, narrowed, [this] { return knownStore(); })) {
            // As the file says it now, with what earlier take-backs withdrew.
            const auto written = outcomeOf([this] { return readShareWithdrawal(directory_); });
            const std::scoped_lock lock(mutex_);
            // A publication committed meanwhile, narrowed by this change already, holds more than `published` may.
            published_ = published_ ? published_->narrowedTo(*allowed) : narrowed;
            unwithdrawn_ = false;
            if (written && *written)
                withdrawn_ = **written;
            return;
        }
    }
    if (withhold() == AgentShareWriter::Withholding::stillReadable) {
        logError("sharing", "A withdrawal could not take the store out of agents' reach");
        const std::scoped_lock lock(mutex_);
        unwithdrawn_ = true;
        return;
    }
    const std::scoped_lock lock(mutex_);
    withheld_ = true;
}

bool AgentShareSync::unwithdrawn() const {
    const std::scoped_lock lock(mutex_);
    return unwithdrawn_;
}

bool AgentShareSync::withheld() const {
    const std::scoped_lock lock(mutex_);
    return withheld_;
}

bool AgentShareSync::withdrawalHolds() const {
    const auto allowed = reach();
    const std::scoped_lock lock(mutex_);
    return withdrawn_ && !withheld_ && published_ && published_->within(allowed);
}

bool AgentShareSync::Reach::within(const Reach& allowed) const {
    const auto projectWithin = [&](const auto& project) {
        const auto found = allowed.projects.find(project.first);
        return found != allowed.projects.end() && std::ranges::includes(found->second, project.second);
    };
    return (!enabled || allowed.enabled) && std::ranges::includes(allowed.recordings, recordings) &&
           std::ranges::all_of(projects, projectWithin) && (!names || allowed.names) && (!audio || allowed.audio) &&
           (!live || allowed.live);
}

AgentShareSync::Reach AgentShareSync::Reach::narrowedTo(const Reach& allowed) const {
    Reach narrowed{.enabled = enabled && allowed.enabled,
                   .names = names && allowed.names,
                   .audio = audio && allowed.audio,
                   .live = live && allowed.live};
    if (!narrowed.enabled)
        return narrowed;
    std::ranges::set_intersection(recordings, allowed.recordings,
                                  std::inserter(narrowed.recordings, narrowed.recordings.end()));
    for (const auto& [id, paths] : projects)
        if (const auto found = allowed.projects.find(id); found != allowed.projects.end())
            std::ranges::set_intersection(paths, found->second,
                                          std::inserter(narrowed.projects[id], narrowed.projects[id].end()));
    return narrowed;
}

ShareWithdrawal AgentShareSync::Reach::withdrawnBy(const Reach& narrower) const {
    ShareWithdrawal withdrawn{
        .sharing = enabled && !narrower.enabled, .names = names && !narrower.names, .audio = audio && !narrower.audio};
    // Agents then read nothing, whatever else is named.
    if (withdrawn.sharing)
        return withdrawn;
    for (const auto& id : recordings)
        if (!narrower.recordings.contains(id))
            withdrawn.recordings.insert(storeID(id));
    for (const auto& [id, paths] : projects) {
        const auto kept = narrower.projects.find(id);
        if (kept == narrower.projects.end()) {
            withdrawn.projects.insert(storeID(id));
            continue;
        }
        for (const auto& path : paths)
            if (!kept->second.contains(path))
                withdrawn.paths[storeID(id)].insert(path);
    }
    return withdrawn;
}

ShareWithdrawal AgentShareSync::Reach::stillWithdrawnBeside(const ShareWithdrawal& earlier) const {
    const auto shared = [](const auto& ids, const std::string& id) {
        const auto parsed = Uuid::parse(id);
        return parsed && ids.contains(*parsed);
    };
    ShareWithdrawal still{.generation = earlier.generation,
                          .sharing = earlier.sharing && !enabled,
                          .names = earlier.names && !names,
                          .audio = earlier.audio && !audio};
    for (const auto& id : earlier.recordings)
        if (!shared(recordings, id))
            still.recordings.insert(id);
    for (const auto& id : earlier.projects)
        if (!shared(projects, id))
            still.projects.insert(id);
    for (const auto& [project, paths] : earlier.paths) {
        const auto parsed = Uuid::parse(project);
        const auto listed = parsed ? projects.find(*parsed) : projects.end();
        for (const auto& path : paths)
            if (listed == projects.end() || !listed->second.contains(path))
                still.paths[project].insert(path);
    }
    return still;
}

std::uint64_t AgentShareSync::revision() const {
    const std::scoped_lock lock(mutex_);
    return revision_;
}

void AgentShareSync::enforceRights() {
    // Within the commit, which holds the library until it ends: what the change allows holds from the moment that
    // the revision is raised with it.
    const auto reading = outcomeOf([this] { return reach(); });
    const auto allowed = reading ? std::optional(*reading) : std::nullopt;
    std::optional<Reach> published;
    {
        const std::scoped_lock lock(mutex_);
        ++revision_;
        if (!allowed)
            allowedSinceUnknown_ = true;
        else
            allowedSince_ = allowedSince_ ? allowedSince_->narrowedTo(*allowed) : *allowed;
        // Until this run has published, agents read the store of an earlier one.
        published = published_ ? published_ : inherited_;
    }
    library_->faults().reach(PublicationFault::revisionRaised);
    narrowTo(published, allowed);
    if (restrictToGrants(*library_, directory_, liveAudio_.get(), AudioStore::momentaryWait)) {
        logInfo("sharing", "Another program holds the agents' audio folder: the audio withdrawn goes once it lets go");
        audioRestriction_->owe();
    }
}

} // namespace orvane
