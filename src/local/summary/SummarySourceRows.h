#pragma once

#include "core/summary/SummaryJob.h"
#include "platform/database/SQLiteDatabase.h"

// A recording's newest complete transcript of one kind, as the source of a summary, within the caller's transaction.
// Fails with SummaryError::invalidSource when there is none that belongs to the recording's audio.
namespace orvane::SummarySourceRows {

// The whole transcript, with no scope: each part's text as it was stored, with nothing between the parts.
SummaryManifest::Source transcript(SQLiteDatabase& db, const Uuid& recordingID, SummarySourceKind kind);

// The source of a new summary, its parts joined as the window shows them, each on a line of its own. A preview and a
// text scope count in the same text. Fails with scopeRequired when the text, or the scope, is too long.
SummaryManifest manifest(SQLiteDatabase& db, const Uuid& recordingID, SummarySourceKind kind,
                         const std::optional<SummaryScope>& scope);
// The transcript as it is now, in the form that `frozen` was made in: a summary of an earlier build, whose parts ran
// into each other, stays the same source while its transcript does. Differs from `frozen` when it is stale.
SummaryManifest rebuilt(SQLiteDatabase& db, const SummaryManifest& frozen);
// Fails with conflict when the transcript no longer gives `frozen`.
void verify(SQLiteDatabase& db, const SummaryManifest& frozen);
bool isStale(SQLiteDatabase& db, const SummaryManifest& frozen);

SummarySourcePreview preview(SQLiteDatabase& db, const Uuid& recordingID, SummarySourceKind kind);
// The bytes of a range of characters that the user chose on `seen`. Fails with conflict when the transcript has
// changed since, and with invalidScope or scopeRequired.
SummaryScope textScope(SQLiteDatabase& db, const SummarySourcePreview& seen, SummaryTextRange range);

} // namespace orvane::SummarySourceRows
