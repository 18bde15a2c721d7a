#pragma once

#include "local/library/LibraryAsset.h"
#include "local/library/LocalRecording.h"
#include "local/library/SafeLibraryPaths.h"
#include "platform/database/SQLiteDatabase.h"

#include <functional>

namespace orvane::RecordingRows {

// Reads recordings, each joined with its audio asset, inside the caller's transaction.

// The library or its trash, newest first.
std::vector<SQLiteRow> list(SQLiteDatabase& db, bool deleted);
// Also finds a recording that is in the trash.
std::optional<SQLiteRow> find(SQLiteDatabase& db, const Uuid& id);
// The asset of a recording that is not in the trash; otherwise notFound.
LibraryAsset asset(SQLiteDatabase& db, const Uuid& id);
// The recording's generation, which trashing and restoring advance. Nothing in the trash, or when it has none.
std::optional<std::int64_t> epoch(SQLiteDatabase& db, const Uuid& id);
// Fails with notFound unless the title and the dates of the row are still those of `recording`.
void checkSnapshot(SQLiteDatabase& db, const LocalRecording& recording);

// Decodes "id" and the columns of audio_assets. Fails with invalidRecord or AudioDomainError, or with unsafePath
// when the file is not this recording's own.
LibraryAsset asset(const SQLiteRow& row);
// Decodes "sample_rate", "channels" and "frames".
AudioMetadata metadata(const SQLiteRow& row);

using AvailabilityRule = std::function<AudioAvailability(const LibraryAsset&)>;

// Nothing only when the id is no UUID; any other defect shows in the availability. `rule` says what the file is,
// missing or not, having looked at it once; without one, a file that exists is available.
std::optional<LocalRecording> snapshot(const SQLiteRow& row, const SafeLibraryPaths& paths,
                                       const AvailabilityRule& rule = {});

} // namespace orvane::RecordingRows
