#pragma once

#include "core/library/RecordingTitle.h"
#include "platform/database/SQLiteDatabase.h"

namespace orvane::RecordingEdits {

// Changes one recording inside the caller's write. Each fails with notFound when the recording is unknown or on the
// wrong side of the trash.

void rename(SQLiteDatabase& db, const Uuid& id, const RecordingTitle& title);
void setFavorite(SQLiteDatabase& db, const Uuid& id, bool isFavorite);

// Both withdraw the recording from agents and advance its epoch, which ends whatever was granted before.
void trash(SQLiteDatabase& db, const Uuid& id, Date moment);
void restore(SQLiteDatabase& db, const Uuid& id);

} // namespace orvane::RecordingEdits
