/*
 * Creates the provider tables and carries stored configurations through later changes of their
 * shape. Each step decodes a row, builds a new configuration from it and writes it back, and the
 * steps build on each other: the realtime row that the last one changes is made by the one before.
 * The revision is kept in a column and inside the payload, so a step that raises it must write
 * both.
 */
#include "local/providers/ProviderMigrations.h"

#include "base/Json.h"
#include "base/Log.h"
#include "base/Numbers.h"
#include "core/live/SystemSpeechLocale.h"
#include "core/providers/ProviderConfiguration.h"

namespace orvane::ProviderMigrations {

namespace {

ProviderConfiguration stored(SQLiteDatabase& db, ProviderPurpose purpose) {
    const auto payload = db.value<std::string>("SELECT payload FROM provider_settings WHERE purpose=?", {purpose});
    return decodeJson<ProviderConfiguration>(payload.value_or(""));
}

// Runs `make`, of which only a failure of the database is a failure of the migration.
std::optional<ProviderConfiguration> ifValid(auto make) {
    try {
        return make();
    } catch (const SQLiteError&) {
        // Database errors are passed on before the handler below can turn them into a skipped
        // step.
        throw;
    } catch (const std::runtime_error& error) {
        logWarning("providers", "stored settings were not migrated: {}", error.what());
        // Callers treat this like a step with nothing to change, and the row stays as it is.
        return std::nullopt;
    }
}

RecordingMode recordingModeOf(const ProviderConfiguration& transcription) {
    if (!transcription.credential())
        return RecordingMode::audioOnly;
    return transcription.fields().mode == TranscriptionMode::realtime ? RecordingMode::realtime
                                                                      : RecordingMode::postRecording;
}

} // namespace

void migrate(SQLiteDatabase& db) {
    db.execute(R"(
        CREATE TABLE provider_settings (purpose TEXT PRIMARY KEY, revision INTEGER NOT NULL, payload BLOB NOT NULL);
        CREATE TABLE provider_credentials (
            id TEXT PRIMARY KEY, payload BLOB NOT NULL,
            state TEXT NOT NULL CHECK(state IN ('pending','active','cleanup')));
        CREATE TABLE provider_journal (
            op_id TEXT PRIMARY KEY, credential_id TEXT NOT NULL, purpose TEXT NOT NULL,
            expected_revision INTEGER NOT NULL);
        CREATE TABLE provider_cleanup (credential_id TEXT PRIMARY KEY);)");
    // Realtime has no row yet; migrateIndependentModels adds it from the transcription settings.
    for (const auto purpose : {ProviderPurpose::transcription, ProviderPurpose::summary})
        db.run("INSERT INTO provider_settings VALUES (?,0,?)",
               {purpose, Blob{ProviderConfiguration(ProviderFields(purpose), 0).encoded()}});
}

void migrateDefaultRealtime(SQLiteDatabase& db) {
    const auto changed = ifValid([&]() -> std::optional<ProviderConfiguration> {
        const auto current = stored(db, ProviderPurpose::transcription);
        auto fields = current.fields();
        // The exchange sets the new mode and gives the old one, so settings that were already
        // realtime are not written again.
        if (std::exchange(fields.mode, TranscriptionMode::realtime) == TranscriptionMode::realtime)
            return std::nullopt;
        // The revision stays the same, which is why the update below leaves its column alone.
        return ProviderConfiguration(fields, current.revision(), current.credential());
    });
    if (changed)
        db.run("UPDATE provider_settings SET payload=? WHERE purpose='transcription'", {Blob{changed->encoded()}});
}

void migrateIndependentModels(SQLiteDatabase& db) {
    // Read without ifValid, so a row that cannot be decoded fails the migration here.
    const auto transcription = stored(db, ProviderPurpose::transcription);
    const auto& shared = transcription.fields();
    ProviderFields fields(ProviderPurpose::realtime);
    fields.http = shared.http;
    fields.websocket = shared.websocket;
    fields.region = shared.region;
    fields.workspace = shared.workspace;
    fields.realtimeModel = shared.realtimeModel;
    // Both configurations now refer to the same key. It must therefore outlive a change to just
    // one of them.
    const ProviderConfiguration realtime(fields, transcription.revision(), transcription.credential());
    // A realtime row that already exists wins over the copy, as does an existing recording mode
    // below.
    db.run("INSERT OR IGNORE INTO provider_settings VALUES(?,?,?)",
           {fields.purpose, realtime.revision(), Blob{realtime.encoded()}});
    db.execute(
        "CREATE TABLE IF NOT EXISTS recording_preferences (id INTEGER PRIMARY KEY CHECK(id=1), mode TEXT NOT NULL)");
    db.run("INSERT OR IGNORE INTO recording_preferences VALUES(1,?)", {recordingModeOf(transcription)});
}

void migrateDefaultLocalRealtime(SQLiteDatabase& db) {
    const auto current = ifValid([&] { return stored(db, ProviderPurpose::realtime); });
    if (!current || current->credential())
        return;
    if (auto fields = current->fields(); fields.realtimeEngine != RealtimeEngineKind::systemSpeech) {
        fields.realtimeEngine = RealtimeEngineKind::systemSpeech;
        if (fields.realtimeLocale.value_or("").empty())
            fields.realtimeLocale = SystemSpeechLocale::fallback;
        // Revision 4 becomes 5 in the payload and the column alike, so a draft based on the old
        // settings no longer matches.
        const ProviderConfiguration local(fields, checkedAdd<std::int64_t>(current->revision(), 1).value());
        db.run("UPDATE provider_settings SET revision=?, payload=? WHERE purpose='realtime'",
               {local.revision(), Blob{local.encoded()}});
    }
    // Runs even if the engine was already the system's. Without a key the mode had been derived as
    // audio only, but live transcription no longer needs one; a mode of post recording is kept.
    db.run("UPDATE recording_preferences SET mode=? WHERE id=1 AND mode=?",
           {RecordingMode::realtime, RecordingMode::audioOnly});
}

} // namespace orvane::ProviderMigrations
