/*
 * Edits one row of `recordings` per call, through a helper that demands exactly one changed row,
 * so each WHERE clause is both the lookup and the check. Trashing and restoring share a single
 * statement, told apart by whether a date is bound.
 */
#include "local/library/RecordingEdits.h"

#include "local/library/LocalLibraryError.h"

namespace orvane::RecordingEdits {

namespace {

void updateOne(SQLiteDatabase& db, std::string_view sql, const SQLiteValues& values) {
    require(db.run(sql, values) == 1, LocalLibraryError::notFound);
}

// An epoch that cannot advance becomes -1, which no reader accepts.
void setDeletedAt(SQLiteDatabase& db, const Uuid& id, std::optional<Date> moment) {
    // The last condition wants the row on the other side: a date matches only a live row, null
    // only a trashed one, so trashing twice cannot overwrite the first date.
    updateOne(db,
              "UPDATE recordings SET deleted_at=?1,agent_share='denied',provider_name_epoch="
              "CASE WHEN typeof(provider_name_epoch)='integer' AND provider_name_epoch>=0 "
              "AND provider_name_epoch<9223372036854775807 THEN provider_name_epoch+1 ELSE -1 END "
              "WHERE id=?2 AND (deleted_at IS NULL)!=(?1 IS NULL)",
              {moment, id});
}

} // namespace

void rename(SQLiteDatabase& db, const Uuid& id, const RecordingTitle& title) {
    updateOne(db, "UPDATE recordings SET title=? WHERE id=? AND deleted_at IS NULL", {title.value(), id});
}

void setFavorite(SQLiteDatabase& db, const Uuid& id, bool isFavorite) {
    updateOne(db, "UPDATE recordings SET is_favorite=? WHERE id=? AND deleted_at IS NULL", {isFavorite, id});
}

void trash(SQLiteDatabase& db, const Uuid& id, Date moment) {
    setDeletedAt(db, id, moment);
}

void restore(SQLiteDatabase& db, const Uuid& id) {
    setDeletedAt(db, id, std::nullopt);
}

} // namespace orvane::RecordingEdits
