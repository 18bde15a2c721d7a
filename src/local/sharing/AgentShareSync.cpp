#include "local/sharing/AgentShareSync.h"

#include "agent_share/SharedDirectory.h"
#include "agent_share/audio/AudioStore.h"
#include "agent_share/store/AgentShareWriter.h"
#include "agent_share/store/ShareQueries.h"
#include "base/Log.h"
#include "local/library/DescriptorAudioFile.h"
#include "local/library/LocalLibrary.h"
#include "local/library/RecordingRows.h"
#include "local/sharing/AgentShareLibrary.h"
#include "local/sharing/AgentShareSnapshot.h"
#include "platform/database/DatabaseQueue.h"
#include "platform/files/Files.h"

namespace orvane {
namespace {

using AgentShareWriter::Conflict;

constexpr int maximumAttempts = 4;
// How long a withdrawal's commit waits for a store without what it withdraws, before it takes the store away.
constexpr auto narrowingTime = 2s;
// The tables whose commits may change who can read what.
std::set<std::string> watchedTables() {
    return {"agent_share_settings", "recordings", "audio_assets", "projects"};
}

struct AudioGrants {
    std::map<Uuid, LibraryAsset> sources;
    bool live = false;
};

AudioGrants audioGrants(const LocalLibrary& library) {
    const AgentShareLibrary sharing(library);
    const auto settings = sharing.settings();
    if (!settings.enabled || !settings.shareAudio)
        return {};
    AudioGrants grants{.live = settings.allowsLive(true)};
    for (const auto& row : sharing.sharedRows(settings))
        if (const auto asset = outcomeOf([&] { return RecordingRows::asset(row); }))
            grants.sources.emplace(row.get<Uuid>("id"), *asset);
    return grants;
}

std::map<Uuid, AgentAudioSource> audioSources(const LocalLibrary& library) {
    std::map<Uuid, AgentAudioSource> sources;
    for (const auto& [id, asset] : audioGrants(library).sources)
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

// Removes the audio that the library no longer lets out. Whether that could be done.
bool restrictToGrants(const LocalLibrary& library, const Path& directory, LiveAudioFeed* liveAudio) {
    const bool enforced = bestEffort("sharing", [&] {
        if (!AudioStore::exists(directory))
            return;
        const auto grants = audioGrants(library);
        if (liveAudio && !grants.live)
            liveAudio->stop();
        std::set<Uuid> retained;
        for (const auto& source : grants.sources)
            retained.insert(source.first);
        AgentShareWriter::restrictAudio(directory, retained, grants.live);
    });
    if (!enforced) {
        if (liveAudio)
            bestEffort("sharing", [&] { liveAudio->stop(); });
        bestEffort("sharing", [&] { AgentShareWriter::restrictAudio(directory, {}, false); });
    }
    return enforced;
}

} // namespace

ScopeExit AgentShareSync::guard(std::shared_ptr<LocalLibrary> library, Path directory) {
    enforceWithoutPublisher(*library, directory);
    removeWithdrawn(directory);
    auto& database = library->database();
    auto enforcement =
        database.observeBeforeCommit(watchedTables(), [library = std::weak_ptr(library), directory](SQLiteDatabase&) {
            if (const auto open = library.lock())
                enforceWithoutPublisher(*open, directory);
        });
    auto disposal = database.observe(watchedTables(), [directory](SQLiteDatabase&) { removeWithdrawn(directory); });
    return ScopeExit([enforcement = std::move(enforcement), disposal = std::move(disposal)] mutable {
        enforcement.reset();
        disposal.reset();
    });
}

// A store that cannot be read, or is missing, lets agents read nothing, and removing it changes nothing.
void AgentShareSync::enforceWithoutPublisher(const LocalLibrary& library, const Path& directory) {
    const auto allowed = outcomeOf([&] { return reachOf(library); });
    const auto published = outcomeOf([&] { return storedReach(directory); }).value_or(std::nullopt);
    const bool narrowed =
        allowed && published &&
        (published->within(*allowed) || AgentShareWriter::narrow(directory, published->narrowedTo(*allowed).narrowing(),
                                                                 std::chrono::steady_clock::now() + narrowingTime));
    if (!narrowed && AgentShareWriter::withhold(directory) == AgentShareWriter::Withholding::stillReadable)
        logError("sharing", "A withdrawal could not take an earlier run's store out of agents' reach");
    restrictToGrants(library, directory, nullptr);
}

AgentShareSync::AgentShareSync(std::shared_ptr<LocalLibrary> library, Path directory)
    : library_(std::move(library)), directory_(std::move(directory)), inherited_(inheritedReach(directory_)) {
    makeFolders(directory_);
    checkWritable(directory_);
    // What a kill left on its way to removal.
    disposeWithdrawn();
    // Before the commit, so that a kill cannot leave agents reading what it withdraws.
    observation_ =
        library_->database().observeBeforeCommit(watchedTables(), [this](SQLiteDatabase&) { enforceRights(); });
    disposalAfterCommit_ =
        library_->database().observe(watchedTables(), [this](SQLiteDatabase&) { disposeWithdrawn(); });
}

void AgentShareSync::disposeWithdrawn() {
    disposal_.post([directory = directory_] { removeWithdrawn(directory); });
}

AgentShareWriter::Written AgentShareSync::rebuild(const std::stop_token& stop) {
    std::int64_t stored = 0;
    for (int attempt = 1;; ++attempt) {
        throwIfCancelled(stop);
        try {
            return publish(AgentShareLibrary(*library_).nextGeneration(stored), stop);
        } catch (const Error<Conflict>& conflict) {
            if (attempt == maximumAttempts)
                throw;
            // The counter of a library that was recreated or restored is behind the store's.
            if (conflict.code() == Conflict::supersededGeneration)
                stored = conflict.number();
        }
    }
}

AgentShareWriter::Written AgentShareSync::publish(std::int64_t generation, const std::stop_token& stop) {
    const auto start = revision();
    // What the rights were when the publication began, which they still are if it succeeds.
    const auto reached = reach();
    // The store is written while the transcripts are still being decoded.
    const auto fill = AgentShareSnapshotFill::begin(*library_, stop);
    const AgentShareWriter::Publication publication{.directory = directory_,
                                                    .generation = generation,
                                                    .current = [&] { return revision() == start; },
                                                    .commit =
                                                        [&](const auto& step) {
                                                            const std::scoped_lock lock(mutex_);
                                                            require(revision_ == start, Conflict::staleRevision);
                                                            step();
                                                            // A change that comes now is weighed against this store.
                                                            published_ = reached;
                                                            withheld_ = false;
                                                        },
                                                    .stop = stop,
                                                    .awaitRecording = [&](std::size_t index) { fill->await(index); }};
    AgentShareWriter::Written written;
    if (fill)
        written = AgentShareWriter::write(fill->snapshot(), audioSources(*library_), publication);
    else
        AgentShareWriter::writeDisabled(publication);
    require(publication.current(), Conflict::staleRevision);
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

AgentShareWriter::Withholding AgentShareSync::withhold() {
    const auto withheld = AgentShareWriter::withhold(directory_);
    disposeWithdrawn();
    if (withheld != AgentShareWriter::Withholding::stillReadable) {
        const std::scoped_lock lock(mutex_);
        published_ = Reach();
    }
    return withheld;
}

bool AgentShareSync::publishedWithinRights(const LocalLibrary& library, const Path& directory) {
    const auto published = storedReach(directory);
    return published && published->within(reachOf(library));
}

// What the store in `directory` lets agents read; nothing where there is none. Absent when that cannot be told.
std::optional<AgentShareSync::Reach> AgentShareSync::storedReach(const Path& directory) {
    SQLiteDatabase db(directory / AgentShareFormat::databaseName, SQLiteDatabase::Access::readOnly);
    Reach published{.enabled = share::meta(db, "enabled") == "1",
                    .names = share::meta(db, "share_names") == "1",
                    .audio = share::meta(db, "share_audio") == "1"};
    for (const auto& row : db.rows("SELECT id FROM recordings")) {
        const auto id = Uuid::parse(row.get<std::string>("id"));
        if (!id)
            return std::nullopt;
        published.recordings.insert(*id);
    }
    return published;
}

std::optional<AgentShareSync::Reach> AgentShareSync::inheritedReach(const Path& directory) {
    if (std::error_code ignored; !std::filesystem::exists(directory / AgentShareFormat::databaseName, ignored))
        return Reach();
    return outcomeOf([&] { return storedReach(directory); }).value_or(std::nullopt);
}

std::set<Uuid> AgentShareSync::readableIn(const Path& directory) {
    const auto path = directory / AgentShareFormat::databaseName;
    if (std::error_code ignored; !std::filesystem::exists(path, ignored))
        return {};
    SQLiteDatabase db(path, SQLiteDatabase::Access::readOnly);
    db.execute("BEGIN");
    // What the reader refuses to serve.
    if (share::meta(db, "format_version") != std::to_string(AgentShareFormat::version) ||
        share::meta(db, "enabled") != "1")
        return {};
    std::set<Uuid> readable;
    for (const auto& row : db.rows("SELECT id FROM recordings"))
        readable.insert(Uuid::parse(row.get<std::string>("id")).value());
    return readable;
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
    for (const auto& row : sharing.sharedRows(settings))
        reach.recordings.insert(row.get<Uuid>("id"));
    return reach;
}

// A publication that replaces the store comes later, and a kill may come first: what agents read must already be
// within what the user allows when the commit that withdrew it returns. The rest stays readable, unless the store
// without what was withdrawn cannot be made in time.
void AgentShareSync::narrowTo(const std::optional<Reach>& published) {
    if (published && published->within(Reach()))
        return;
    const auto allowed = outcomeOf([this] { return reach(); });
    if (allowed && published && published->within(*allowed))
        return;
    if (allowed && published) {
        const auto narrowed = published->narrowedTo(*allowed);
        if (AgentShareWriter::narrow(directory_, narrowed.narrowing(),
                                     std::chrono::steady_clock::now() + narrowingTime)) {
            const std::scoped_lock lock(mutex_);
            published_ = narrowed;
            return;
        }
    }
    if (withhold() == AgentShareWriter::Withholding::stillReadable)
        return logError("sharing", "A withdrawal could not take the store out of agents' reach");
    const std::scoped_lock lock(mutex_);
    withheld_ = true;
}

bool AgentShareSync::withheld() const {
    const std::scoped_lock lock(mutex_);
    return withheld_;
}

bool AgentShareSync::Reach::within(const Reach& allowed) const {
    return (!enabled || allowed.enabled) && std::ranges::includes(allowed.recordings, recordings) &&
           (!names || allowed.names) && (!audio || allowed.audio) && (!live || allowed.live);
}

AgentShareSync::Reach AgentShareSync::Reach::narrowedTo(const Reach& allowed) const {
    Reach narrowed{.enabled = enabled && allowed.enabled,
                   .names = names && allowed.names,
                   .audio = audio && allowed.audio,
                   .live = live && allowed.live};
    if (narrowed.enabled)
        std::ranges::set_intersection(recordings, allowed.recordings,
                                      std::inserter(narrowed.recordings, narrowed.recordings.end()));
    return narrowed;
}

ShareStoreNarrowing AgentShareSync::Reach::narrowing() const {
    return {.enabled = enabled, .recordings = recordings, .names = names, .audio = audio};
}

std::uint64_t AgentShareSync::revision() const {
    const std::scoped_lock lock(mutex_);
    return revision_;
}

void AgentShareSync::enforceRights() {
    std::optional<Reach> published;
    {
        const std::scoped_lock lock(mutex_);
        ++revision_;
        // Until this run has published, agents read the store of an earlier one.
        published = published_ ? published_ : inherited_;
    }
    narrowTo(published);
    restrictToGrants(*library_, directory_, liveAudio_.get());
}

} // namespace orvane
