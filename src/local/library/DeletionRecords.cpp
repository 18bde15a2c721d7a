/*
 * Works out from the database which files belong to one recording, and compares that with what is
 * on disk. ownership() reads the rows into an Ownership, stamps() turns that into the non-audio
 * files that exist, and ownedFiles() builds on stamps() to check them. Resource ties a kind of
 * file to its library path and its JSON form, and Held names audio in the quarantine. Nothing here
 * moves or removes a file.
 */
#include "local/library/DeletionRecords.h"

#include "base/Json.h"
#include "core/speakers/SpeakerError.h"
#include "local/capture/CaptureFiles.h"
#include "local/library/LocalLibraryError.h"
#include "local/library/WaveformCache.h"
#include "platform/database/SQLiteDatabase.h"

#include <fmt/format.h>

namespace orvane::RecordingDeletion {

namespace {

using enum LocalLibraryError;

// The source tracks, which the rows and the stored capture must agree on.
std::vector<Held> sourceTracks(SQLiteDatabase& db, const Uuid& id, const std::optional<Blob>& payload) {
    // The size is checked before decoding, so an oversized payload is refused without being
    // parsed. No payload means no assets, and then any source row fails the count below.
    require(!payload || payload->bytes.size() <= StoredSourceCapture::maximumBytes, invalidRecord);
    const auto assets =
        payload ? decodeJson<StoredSourceCapture>(payload->bytes).sources : std::vector<SourceAudioAsset>();
    const auto rows = db.rows(
        "SELECT role,relative_path,fingerprint FROM capture_source_assets WHERE recording_id=? ORDER BY role", {id});
    // The loop looks up an asset for each row but never a row for each asset, so this count is
    // what catches a stored asset that has no row.
    require(rows.size() == assets.size(), invalidRecord);

    std::vector<Held> tracks;
    for (const auto& row : rows) {
        const auto role = row.get<CaptureSourceRole>("role", invalidRecord);
        const auto asset = std::ranges::find(assets, std::optional(role), &SourceAudioAsset::role);
        require(asset != assets.end() && asset->fingerprint == row.get<std::string>("fingerprint", invalidRecord) &&
                    asset->path.value() == row.get<std::string>("relative_path", invalidRecord),
                invalidRecord);
        tracks.push_back({{role}, asset->fingerprint});
    }
    return tracks;
}

// The files other than audio are removed as they stand, so an empty one has a stamp too.
LibraryFileStamp stampOf(const SafeLibraryPaths& paths, const FileDescriptor& file) {
    const auto stamp = paths.findStampOfAnySize(file);
    require(stamp.has_value(), SpeakerError::invalidSource);
    return *stamp;
}

// The cache is made from the audio and named by the recording, so one that does not decode is still the recording's.
// Only one that was made for other audio is not.
bool isOtherAudiosWaveform(const FileDescriptor& file, const std::string& fingerprint) {
    try {
        return WaveformCache::decode(file).fingerprint != fingerprint;
    } catch (const Error<JsonError>&) {
        return false;
    }
}

} // namespace

// A source track's ID is derived from the recording and the role, while a post chunk is filed
// under its own ID. The last line takes whatever is not a waveform for the capture journal, so a
// new kind needs its own branch before it, here and in toJson().
LibraryPath Resource::path(const Uuid& recording) const {
    if (const auto* primary = as<Primary>())
        return {LibraryFolder::Audio, recording, primary->extension};
    if (const auto* role = as<CaptureSourceRole>())
        return {LibraryFolder::Audio, sourceFinalID(recording, *role), "m4a"};
    if (const auto* post = as<PostChunk>())
        return {LibraryFolder::PostAudio, post->chunk, "wav"};
    return as<Waveform>() ? WaveformCache::path(recording) : sourceJournalPath(recording);
}

// The single key tells the kind: a Primary with extension m4a becomes {"primary":{"_0":"m4a"}},
// and a waveform {"waveform":{}}. fromJson() must keep reading this form, since journal rows hold
// it.
Json Resource::toJson() const {
    if (const auto* primary = as<Primary>())
        return {{"primary", {{"_0", primary->extension}}}};
    if (const auto* role = as<CaptureSourceRole>())
        return {{"source", {{"_0", rawValue(*role)}}}};
    if (const auto* post = as<PostChunk>())
        return {{"post", orvane::toJson(*post)}};
    return {{as<Waveform>() ? "waveform" : "capture", Json::object()}};
}

Resource Resource::fromJson(const Json& json) {
    // With exactly one key, json.front() below is the value under the key just tested.
    require(json.is_object() && json.size() == 1, JsonError::wrongType);
    if (json.contains("primary"))
        return {Primary{field<std::string>(json.front(), "_0")}};
    if (json.contains("source"))
        return {field<CaptureSourceRole>(json.front(), "_0")};
    if (json.contains("post"))
        return {field<PostChunk>(json, "post")};
    require(json.contains("waveform") || json.contains("capture"), JsonError::outOfRange);
    return json.contains("waveform") ? Resource{Waveform()} : Resource{CaptureJournal()};
}

std::string Held::name(const Uuid& recording) const {
    if (const auto* primary = resource.as<Resource::Primary>())
        return fmt::format("{}-primary.{}", recording, primary->extension);
    if (const auto* role = resource.as<CaptureSourceRole>())
        return fmt::format("{}-{}.m4a", recording, rawValue(*role));
    // Audio from ownership() has one of the two kinds above. Other kinds would all share this one
    // name within a recording.
    return fmt::format("{}-other", recording);
}

std::optional<FileIdentity> Held::identity() const {
    return device && inode ? std::optional(FileIdentity{*device, *inode}) : std::nullopt;
}

void Held::setIdentity(FileIdentity identity) {
    device = identity.device;
    inode = identity.inode;
}

Ownership ownership(SQLiteDatabase& db, const Uuid& id) {
    const auto asset = db.firstRow("SELECT relative_path,fingerprint FROM audio_assets WHERE recording_id=?", {id});
    require(asset.has_value(), invalidRecord);
    const auto payload = db.value<Blob>("SELECT payload FROM capture_source_groups WHERE recording_id=?", {id});
    Ownership owned{asset->get<std::string>("relative_path", invalidRecord), payload.has_value(),
                    sourceTracks(db, id, payload)};

    // Taken after the last dot: take.m4a gives m4a, and a path without a dot gives an empty
    // extension.
    const auto dot = owned.primaryPath.rfind('.');
    const auto extension = dot == std::string::npos ? "" : owned.primaryPath.substr(dot + 1);
    // The recording's own track must come first: ownedFiles() takes audio.front() as the audio
    // that the waveform has to match.
    owned.audio.insert(owned.audio.begin(),
                       {{Resource::Primary{extension}}, asset->get<std::string>("fingerprint", invalidRecord)});

    // The second half adds chunks known only to post_audio_cleanup, and UNION keeps a chunk that
    // both tables name from being listed twice.
    for (const auto& row : db.rows("SELECT c.id,c.job_id FROM post_chunks c JOIN post_jobs j ON j.id=c.job_id "
                                   "WHERE j.recording_id=?1 UNION SELECT p.chunk_id,p.job_id FROM post_audio_cleanup p "
                                   "JOIN post_jobs j ON j.id=p.job_id WHERE j.recording_id=?1",
                                   {id}))
        owned.chunks.push_back({row.get<Uuid>("job_id", invalidRecord), row.get<Uuid>("id", invalidRecord)});
    // The query sets no order, so sorting lets two readings of the same rows compare equal.
    std::ranges::sort(owned.chunks);
    return owned;
}

std::vector<File> stamps(const Ownership& owned, const Uuid& id, const SafeLibraryPaths& paths) {
    std::vector<Resource> resources{{Resource::Waveform()}, {Resource::CaptureJournal()}};
    for (const auto& chunk : owned.chunks)
        resources.push_back({chunk});
    std::vector<File> files;
    for (const auto& resource : resources)
        if (const auto path = resource.path(id); paths.hasEntry(path))
            files.push_back({resource, stampOf(paths, paths.readHandle(path))});
    return files;
}

std::vector<File> ownedFiles(const Ownership& owned, const Uuid& id, const SafeLibraryPaths& paths) {
    auto files = stamps(owned, id, paths);
    for (const auto& [resource, stamp] : files) {
        const auto file = paths.readHandle(resource.path(id));
        if (resource.as<Resource::Waveform>())
            require(!isOtherAudiosWaveform(file, owned.audio.front().fingerprint), invalidWaveform);
        if (const auto* post = resource.as<Resource::PostChunk>())
            paths.validatePostOwner(resource.path(id), post->job, post->chunk);
        // This handle was opened after stamps() took its stamp, so a file whose stamp differs by
        // now fails here. The test follows the owner checks, so that it also covers the time they
        // took.
        require(paths.findStampOfAnySize(file) == stamp, changedAudio);
    }
    return files;
}

} // namespace orvane::RecordingDeletion
