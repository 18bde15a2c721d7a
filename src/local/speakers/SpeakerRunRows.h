#pragma once

#include "core/speakers/SlotAssigner.h"
#include "platform/database/SQLiteDatabase.h"

// Analysis runs, within the caller's transaction. A recording's head names the run that is being made and the one
// that is shown. Fails with SpeakerError: conflict for a token that is not current, and invalidSource when the
// recording is in the trash or has other audio.
namespace orvane::SpeakerRunRows {

void checkSource(SQLiteDatabase& db, const SpeakerSource& source);

// Opens a run, in place of any that the recording has open.
SpeakerAnalysisToken reserve(SQLiteDatabase& db, const SpeakerSource& source, const std::string& modelDigest);
// Windows come in order and without gaps; anything else is invalidOutput.
SpeakerAnalysisToken append(SQLiteDatabase& db, const SpeakerAnalysisToken& token, const SpeakerWindow& window,
                            const WindowTurns& added);
// Joins the turns that a window's edge has cut, and makes the run the one that is shown.
SpeakerAnalysisSnapshot publish(SQLiteDatabase& db, const SpeakerAnalysisToken& token);
// Both leave a run that is not running alone.
void cancel(SQLiteDatabase& db, const Uuid& runID);
void cancelAll(SQLiteDatabase& db);

// The run that is shown. The audio file is not looked at.
std::optional<SpeakerAnalysisSnapshot> published(SQLiteDatabase& db, const Uuid& recordingID);
// The same, provided that `token` is its current one.
SpeakerAnalysisSnapshot current(SQLiteDatabase& db, const SpeakerAnalysisToken& token);
// Ends an edit of the run: gives it as it is now, under a new token.
SpeakerAnalysisSnapshot raiseRevision(SQLiteDatabase& db, const Uuid& runID);

} // namespace orvane::SpeakerRunRows
