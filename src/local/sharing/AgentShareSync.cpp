#include "local/sharing/AgentShareSync.h"

#include "agent_share/SharedDirectory.h"
#include "agent_share/audio/AudioStore.h"
#include "agent_share/store/AgentShareWriter.h"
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

} // namespace

AgentShareSync::AgentShareSync(std::shared_ptr<LocalLibrary> library, Path directory)
    : library_(std::move(library)), directory_(std::move(directory)) {
    makeFolders(directory_);
    checkWritable(directory_);
    observation_ = library_->database().observe({"agent_share_settings", "recordings", "audio_assets", "projects"},
                                                [this](SQLiteDatabase&) { enforceRights(); });
}

void AgentShareSync::rebuild(const std::stop_token& stop) {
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

void AgentShareSync::publish(std::int64_t generation, const std::stop_token& stop) {
    const auto start = revision();
    // What the rights were when the publication began, which they still are if it succeeds.
    auto reached = reach();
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
                                                        },
                                                    .stop = stop,
                                                    .awaitRecording = [&](std::size_t index) { fill->await(index); }};
    if (fill)
        AgentShareWriter::write(fill->snapshot(), audioSources(*library_), publication);
    else
        AgentShareWriter::writeDisabled(publication);
    require(publication.current(), Conflict::staleRevision);
    const std::scoped_lock lock(mutex_);
    published_ = std::move(reached);
}

bool AgentShareSync::outrunsRights() const {
    const auto allowed = reach();
    const std::scoped_lock lock(mutex_);
    return !published_ || !published_->within(allowed);
}

AgentShareWriter::Withholding AgentShareSync::withhold() {
    const auto withheld = AgentShareWriter::withhold(directory_);
    if (withheld != AgentShareWriter::Withholding::stillReadable) {
        const std::scoped_lock lock(mutex_);
        published_ = Reach();
    }
    return withheld;
}

AgentShareSync::Reach AgentShareSync::reach() const {
    const AgentShareLibrary sharing(*library_);
    const auto settings = sharing.settings();
    if (!settings.enabled)
        return {};
    Reach reach{.names = settings.shareNames, .audio = settings.shareAudio, .live = settings.allowsLive(true)};
    for (const auto& row : sharing.sharedRows(settings))
        reach.recordings.insert(row.get<Uuid>("id"));
    return reach;
}

bool AgentShareSync::Reach::within(const Reach& allowed) const {
    return std::ranges::includes(allowed.recordings, recordings) && (!names || allowed.names) &&
           (!audio || allowed.audio) && (!live || allowed.live);
}

std::uint64_t AgentShareSync::revision() const {
    const std::scoped_lock lock(mutex_);
    return revision_;
}

void AgentShareSync::enforceRights() {
    {
        const std::scoped_lock lock(mutex_);
        ++revision_;
    }
    const bool enforced = bestEffort("sharing", [this] {
        if (!AudioStore::exists(directory_))
            return;
        const auto grants = audioGrants(*library_);
        if (!grants.live)
            liveAudio_->stop();
        std::set<Uuid> retained;
        for (const auto& source : grants.sources)
            retained.insert(source.first);
        AgentShareWriter::restrictAudio(directory_, retained, grants.live);
    });
    if (!enforced) {
        bestEffort("sharing", [this] { liveAudio_->stop(); });
        bestEffort("sharing", [this] { AgentShareWriter::restrictAudio(directory_, {}, false); });
    }
}

} // namespace orvane
