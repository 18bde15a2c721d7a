#pragma once

#include "core/summary/SummaryJob.h"
#include "platform/database/SQLiteDatabase.h"

// A recording's newest complete transcript of one kind, as the source of a summary, within the caller's transaction.
// Fails with SummaryError::invalidSource when there is none that belongs to the recording's audio.
namespace orvane::SummarySourceRows {

// The whole transcript, with no scope.
SummaryManifest::Source transcript(SQLiteDatabase& db, const Uuid& recordingID, SummarySourceKind kind);

// Fails with scopeRequired when the text, or the scope, is too long.
SummaryManifest manifest(SQLiteDatabase& db, const Uuid& recordingID, SummarySourceKind kind,
                         const std::optional<SummaryScope>& scope);
// Fails with conflict when the transcript no longer gives `frozen`.
void verify(SQLiteDatabase& db, const SummaryManifest& frozen);
bool isStale(SQLiteDatabase& db, const SummaryManifest& frozen);

SummarySourcePreview preview(SQLiteDatabase& db, const Uuid& recordingID, SummarySourceKind kind);
// The bytes of a range of characters that the user chose on `seen`. Fails with conflict when the transcript has
// changed since, and with invalidScope or scopeRequired.
SummaryScope textScope(SQLiteDatabase& db, const SummarySourcePreview& seen, SummaryTextRange range);

} // namespace orvane::SummarySourceRows
