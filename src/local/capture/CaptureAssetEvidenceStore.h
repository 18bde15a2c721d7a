#pragma once

#include "core/capture/CaptureEvidence.h"

namespace orvane {

class SQLiteDatabase;

// The table that keeps one piece of encoding evidence for each saved capture, complete or partial. Call within a read
// or a write.
namespace CaptureAssetEvidenceStore {

// Whether the evidence is about a saved capture that is not in the trash and has just this audio.
bool matches(const CaptureAssetEvidence& evidence, SQLiteDatabase& db);
// Recording the same again does nothing. Fails with RealtimeError::conflict for evidence that is invalid, does not
// match, or differs from what is stored.
void record(const CaptureAssetEvidence& evidence, SQLiteDatabase& db);
// Nothing unless the stored evidence is valid and still matches.
std::optional<CaptureAssetEvidence> read(const Uuid& recordingID, SQLiteDatabase& db);

} // namespace CaptureAssetEvidenceStore

} // namespace orvane
