/*
 * Turns rows of `recordings` joined with `audio_assets` into values, at two levels of strictness.
 * asset() and metadata() throw on the first defect they meet, while snapshot() replaces a damaged
 * title or date and reports a bad asset as an availability, so that one broken row does not spoil
 * a listing. list() and find() share one SELECT, whose column names the decoders rely on.
 */
#include "local/library/RecordingRows.h"

#include "base/Sha256.h"
#include "base/Text.h"
#include "core/library/RecordingTitle.h"

#include <cmath>

namespace orvane::RecordingRows {

namespace {

using enum LocalLibraryError;

// The left join keeps a recording without an asset: its audio columns are null, which asset()
// refuses and snapshot() shows as invalid. The condition becomes SQL text, so values belong in
// placeholders.
std::string selectWhere(std::string_view condition) {
    return fmt::format("SELECT r.id,r.title,r.created_at,r.deleted_at,r.is_favorite,r.capture_status,a.relative_path,"
                       "a.sample_rate,a.channels,a.frames,a.byte_count,a.fingerprint "
                       "FROM recordings r LEFT JOIN audio_assets a ON a.recording_id=r.id WHERE {}",
                       condition);
}

std::int64_t wholeNumber(const SQLiteRow& row, std::string_view column) {
    const auto value = row.get<std::int64_t>(column, invalidRecord);
    require(row.find<double>(column) == static_cast<double>(value), invalidRecord);
    return value;
}

// A date that is not finite counts as absent.
std::optional<Date> date(const SQLiteRow& row, std::string_view column) {
    const auto value = row.find<Date>(column);
    return value && std::isfinite(value->secondsSince1970) ? value : std::nullopt;
}

LocalRecording withoutAudio(const Uuid& id, const SQLiteRow& row) {
    const auto title = row.find<std::string>("title").value_or("");
    return {.id = id,
            .title = (text::isValidUtf8(title) ? RecordingTitle::accept(title) : std::nullopt).value_or("无效标题"),
            .createdAt = date(row, "created_at").value_or(Date()),
            .deletedAt = date(row, "deleted_at"),
            .captureKind = row.find<CaptureSaveKind>("capture_status"),
            .isFavorite = row.find<std::int64_t>("is_favorite") == 1};
}

} // namespace

std::vector<SQLiteRow> list(SQLiteDatabase& db, bool deleted) {
    return db.rows(selectWhere(deleted ? "r.deleted_at IS NOT NULL" : "r.deleted_at IS NULL") +
                   " ORDER BY r.created_at DESC, r.id ASC");
}

std::optional<SQLiteRow> find(SQLiteDatabase& db, const Uuid& id) {
    return db.firstRow(selectWhere("r.id=?"), {id});
}

LibraryAsset asset(SQLiteDatabase& db, const Uuid& id) {
    const auto row = find(db, id);
    require(row && (*row)["deleted_at"].isNull(), notFound);
    return asset(*row);
}

std::optional<std::int64_t> epoch(SQLiteDatabase& db, const Uuid& id) {
    return db.value<std::int64_t>("SELECT provider_name_epoch FROM recordings WHERE id=? AND deleted_at IS NULL "
                                  "AND typeof(provider_name_epoch)='integer' AND provider_name_epoch>=0",
                                  {id});
}

void checkSnapshot(SQLiteDatabase& db, const LocalRecording& recording) {
    const auto row = find(db, recording.id);
    require(row.has_value(), notFound);
    // Compared as it is listed, or a row with a damaged title could never be trashed or erased.
    const auto current = withoutAudio(recording.id, *row);
    // Only these fields count; a changed favorite mark or asset does not make the caller's value
    // stale.
    require(current.title == recording.title && current.createdAt == recording.createdAt &&
                current.deletedAt == recording.deletedAt,
            notFound);
}

LibraryAsset asset(const SQLiteRow& row) {
    const auto id = row.get<Uuid>("id", invalidRecord);
    const auto location = row.get<std::string>("relative_path", invalidRecord);
    const auto bytes = wholeNumber(row, "byte_count");
    const auto fingerprint = row.get<std::string>("fingerprint", invalidRecord);
    // Capital hex digits are accepted, and the fingerprint is returned as stored, not lowercased.
    require(bytes >= 1 && isSha256Hex(text::lowercased(fingerprint)), invalidRecord);
    const LibraryPath path(location);
    // The file name must carry the recording's own id, so a damaged row cannot lead to another
    // recording's audio.
    require(path.folder() == LibraryFolder::Audio && path.id() == id, unsafePath);
    return {path, metadata(row), fingerprint, bytes};
}

AudioMetadata metadata(const SQLiteRow& row) {
    const auto channels = wholeNumber(row, "channels");
    require(channels <= AudioMetadata::maximumChannels, invalidRecord);
    return {row.get<double>("sample_rate", invalidRecord), channels, wholeNumber(row, "frames")};
}

std::optional<LocalRecording> snapshot(const SQLiteRow& row, const SafeLibraryPaths& paths,
                                       const AvailabilityRule& rule) {
    const auto id = row.find<Uuid>("id");
    if (!id)
        return std::nullopt;
    auto recording = withoutAudio(*id, row);
    try {
        // A status that is set but names no known kind makes the row invalid; a null one is
        // allowed.
        require(recording.captureKind || row["capture_status"].isNull(), invalidRecord);
        const auto audio = asset(row);
        if (rule)
            recording.availability = rule(audio);
        else
            recording.availability =
                paths.hasEntry(audio.path) ? AudioAvailability::available : AudioAvailability::missing;
        recording.metadata = audio.metadata;
        recording.fileExtension = audio.path.extension();
    } catch (const std::runtime_error&) {
        // Metadata and extension are assigned last, so they stay unset when asset() or the rule
        // throws. Exceptions not derived from runtime_error pass to the caller.
        recording.availability = AudioAvailability::invalid;
    }
    return recording;
}

} // namespace orvane::RecordingRows
