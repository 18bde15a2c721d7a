#pragma once

#include "platform/database/SQLiteDatabase.h"

namespace orvane::ProviderMigrations {

// The steps of the library's migrations that read or write provider configurations.

// Creates the provider tables, with the default transcription and summary settings.
void migrate(SQLiteDatabase& db);
// Makes live transcription the mode of the transcription settings. An unreadable row is left alone.
void migrateDefaultRealtime(SQLiteDatabase& db);
// Gives live transcription settings of its own, copied from those it shared, and derives the recording mode.
void migrateIndependentModels(SQLiteDatabase& db);
// Moves live transcription that has no key to the system's recognizer. An unreadable row is left alone.
void migrateDefaultLocalRealtime(SQLiteDatabase& db);

} // namespace orvane::ProviderMigrations
