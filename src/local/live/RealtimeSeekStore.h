#pragma once

#include "core/live/RealtimeSeekCalibration.h"

namespace orvane {
class SQLiteDatabase;
}

// The seal and the seek map of each live job, inside the caller's transaction. Nothing is taken on trust: a seal is
// read only while it agrees with its job, and a map only while the calibration builds the same one again.
namespace orvane::RealtimeSeekStore {

// Recording the same again does nothing. Fails with RealtimeError::conflict for a seal that does not agree with its
// job, or differs from the stored one.
void record(SQLiteDatabase& db, const RealtimeStreamSeal& seal);
std::optional<RealtimeStreamSeal> seal(SQLiteDatabase& db, const Uuid& jobID);
// The seal together with the evidence of the saved file, if they belong together.
std::optional<RealtimeSeekEvidence> joined(SQLiteDatabase& db, const Uuid& jobID);

// Stores the job's map, if it has earned one. The seal and the file's evidence come in either order, so whoever
// stores one of them calls this.
void publish(SQLiteDatabase& db, const Uuid& jobID);
// Publishes each job of the recording; one whose map is too large to store is left without it.
void publishForRecording(SQLiteDatabase& db, const Uuid& recordingID);
std::optional<RealtimeSeekMap> map(SQLiteDatabase& db, const Uuid& jobID);

} // namespace orvane::RealtimeSeekStore
