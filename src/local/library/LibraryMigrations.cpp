/*
 * Lists the schema changes of the library in the order in which they apply and turns each into a
 * Migration. An entry pairs an id with an SQL script, a C++ step, both or neither, and
 * libraryMigrations wraps it in a function that runs them on the database it is given. Later
 * entries build on earlier ones: v2, v23 and v24 add columns to the imports table of v1, and v30
 * puts triggers on the post_chunks table of v4. The order of the array is therefore part of the
 * schema, and a new change belongs at its end.
 */
#include "local/library/LibraryMigrations.h"

#include "local/post/GeminiCleanupJournal.h"
#include "local/post/PostJobRows.h"
#include "local/providers/ProviderMigrations.h"
#include "local/sharing/ShareChangeLog.h"

namespace orvane {

namespace {

// The script runs first, then the step.
struct SchemaChange {
    // Goes into the Migration unchanged and is the one field that every entry sets. It can stand
    // alone: v28 has neither script nor step, so its function leaves the database as it is and the
    // entry adds nothing but its id. The numbers run from v1 to v30 along the array, but nothing
    // here reads them; the position in the array alone decides the order.
    const char* id;
    // Null where all the work is in C++, as in v3 and v27. The raw string ends at the first
    // closing parenthesis directly followed by a double quote, so the SQL must not contain that
    // pair. A column added as NOT NULL needs a default that is not null, or SQLite refuses it:
    // through the default of kind, v16 makes every earlier recording a 'meeting'. A column added
    // without a default is null in older rows, as staging_device of v24 is, and import recovery
    // reads that as no recorded identity.
    const char* script = nullptr;
    // A plain function pointer, so that the array can be constexpr: a static member function fits,
    // a lambda with captures does not. A step may rely on the script of its own entry and on all
    // entries before it. In v30 the outline table and its triggers exist by the time
    // outlineFinishedChunks runs. v7 alters provider_credentials, which no script here creates, so
    // it depends on the step of v3, the only step that runs before it.
    void (*step)(SQLiteDatabase&) = nullptr;
};

// clang-format off
constexpr SchemaChange changes[] = {
    {"v1-local-library", R"(
        CREATE TABLE recordings(
            id TEXT PRIMARY KEY NOT NULL, title TEXT NOT NULL, created_at DOUBLE NOT NULL, deleted_at DOUBLE);
        CREATE TABLE audio_assets(
            recording_id TEXT PRIMARY KEY NOT NULL REFERENCES recordings(id), relative_path TEXT NOT NULL UNIQUE,
            sample_rate DOUBLE NOT NULL CHECK(sample_rate>0),
            channels INTEGER NOT NULL CHECK(channels>0 AND channels<=64), frames INTEGER NOT NULL CHECK(frames>0),
            byte_count INTEGER NOT NULL CHECK(byte_count>0), fingerprint TEXT NOT NULL);
        CREATE TABLE imports(
            id TEXT PRIMARY KEY NOT NULL, title TEXT NOT NULL, created_at DOUBLE NOT NULL,
            staging_path TEXT NOT NULL, final_path TEXT NOT NULL,
            phase TEXT NOT NULL CHECK(phase IN ('copying','validated')), sample_rate DOUBLE, channels INTEGER,
            frames INTEGER, byte_count INTEGER, fingerprint TEXT);
        CREATE INDEX recordings_deleted ON recordings(deleted_at,created_at);)"},
    {"v2-capture-status", R"(
        ALTER TABLE recordings ADD COLUMN capture_status TEXT;
        ALTER TABLE imports ADD COLUMN capture_status TEXT;)"},
    {.id = "v3-provider-settings", .step = ProviderMigrations::migrate},
    {"v4-post-transcription", R"(
        CREATE TABLE post_jobs(
            id TEXT PRIMARY KEY, recording_id TEXT NOT NULL REFERENCES recordings(id), fingerprint TEXT NOT NULL,
            configuration BLOB NOT NULL, profile TEXT NOT NULL, status TEXT NOT NULL, run_id TEXT NOT NULL,
            total_frames INTEGER NOT NULL, revision INTEGER NOT NULL, created_at DOUBLE NOT NULL);
        CREATE TABLE post_chunks(
            id TEXT PRIMARY KEY, job_id TEXT NOT NULL REFERENCES post_jobs(id), start_frame INTEGER NOT NULL,
            frames INTEGER NOT NULL, reached_end INTEGER NOT NULL, state TEXT NOT NULL, attempt_id TEXT, result BLOB,
            prepared INTEGER NOT NULL DEFAULT 0, UNIQUE(job_id,start_frame));
        CREATE TABLE provider_job_pins(
            job_id TEXT PRIMARY KEY REFERENCES post_jobs(id), credential_id TEXT NOT NULL,
            configuration BLOB NOT NULL);)"},
    {"v5-realtime-transcription", R"(
        CREATE TABLE realtime_jobs(
            id TEXT PRIMARY KEY, session_id TEXT NOT NULL, task_id TEXT NOT NULL, run_id TEXT NOT NULL,
            active_run TEXT, configuration BLOB NOT NULL, profile TEXT NOT NULL, phase TEXT NOT NULL,
            revision INTEGER NOT NULL, accepted_frames INTEGER NOT NULL, pulled_frames INTEGER NOT NULL,
            output_frames INTEGER NOT NULL, sent_frames INTEGER NOT NULL, gap INTEGER, binding BLOB,
            created_at DOUBLE NOT NULL, source_format BLOB);
        CREATE TABLE realtime_sentences(
            job_id TEXT NOT NULL REFERENCES realtime_jobs(id), sentence_id INTEGER NOT NULL,
            version INTEGER NOT NULL, payload BLOB NOT NULL, PRIMARY KEY(job_id,sentence_id,version));
        CREATE TABLE provider_live_pins(
            job_id TEXT PRIMARY KEY REFERENCES realtime_jobs(id), credential_id TEXT NOT NULL,
            configuration BLOB NOT NULL);
        CREATE INDEX realtime_sessions ON realtime_jobs(session_id,created_at);)"},
    {"v6-summary-export", R"(
        CREATE TABLE summary_jobs(
            id TEXT PRIMARY KEY, recording_id TEXT NOT NULL REFERENCES recordings(id), manifest BLOB NOT NULL,
            configuration BLOB NOT NULL, prompt TEXT NOT NULL, schema_version INTEGER NOT NULL, status TEXT NOT NULL,
            run_id TEXT NOT NULL, revision INTEGER NOT NULL, requests INTEGER NOT NULL, created_at DOUBLE NOT NULL);
        CREATE TABLE summary_stages(
            job_id TEXT NOT NULL REFERENCES summary_jobs(id), stage_id TEXT NOT NULL, position INTEGER NOT NULL,
            state TEXT NOT NULL, attempt_id TEXT, result BLOB, PRIMARY KEY(job_id,stage_id));
        CREATE TABLE provider_summary_pins(
            job_id TEXT PRIMARY KEY REFERENCES summary_jobs(id), credential_id TEXT NOT NULL,
            configuration BLOB NOT NULL);
        CREATE TABLE summary_todos(
            job_id TEXT NOT NULL REFERENCES summary_jobs(id), fact_id TEXT NOT NULL, done INTEGER NOT NULL,
            PRIMARY KEY(job_id,fact_id));)"},
    {"v7-credential-backend", R"(
        ALTER TABLE provider_credentials ADD COLUMN backend BLOB;)"},
    {"v8-capture-source-groups", R"(
        CREATE TABLE capture_source_groups(
            recording_id TEXT PRIMARY KEY NOT NULL REFERENCES recordings(id), payload BLOB NOT NULL);
        CREATE TABLE capture_source_assets(
            recording_id TEXT NOT NULL REFERENCES recordings(id),
            role TEXT NOT NULL CHECK(role IN ('microphone','system')), relative_path TEXT NOT NULL UNIQUE,
            sample_rate DOUBLE NOT NULL, channels INTEGER NOT NULL, frames INTEGER NOT NULL,
            byte_count INTEGER NOT NULL, fingerprint TEXT NOT NULL, PRIMARY KEY(recording_id,role));)"},
    {"v9-speaker-sidecars", R"(
        CREATE TABLE speaker_catalog(id INTEGER PRIMARY KEY CHECK(id=1),revision INTEGER NOT NULL);
        INSERT INTO speaker_catalog VALUES(1,0);
        CREATE TABLE speaker_people(
            id TEXT PRIMARY KEY, name TEXT NOT NULL, revision INTEGER NOT NULL, deleted INTEGER NOT NULL DEFAULT 0);
        CREATE TABLE speaker_profiles(
            id TEXT PRIMARY KEY, person_id TEXT NOT NULL REFERENCES speaker_people(id),
            person_revision INTEGER NOT NULL, model TEXT NOT NULL, preprocessing TEXT NOT NULL,
            vector BLOB NOT NULL CHECK(length(vector)=1024));
        CREATE TABLE speaker_runs(
            id TEXT PRIMARY KEY, recording_id TEXT NOT NULL REFERENCES recordings(id), source BLOB NOT NULL,
            model TEXT NOT NULL, catalog_revision INTEGER NOT NULL, revision INTEGER NOT NULL, state TEXT NOT NULL,
            windows INTEGER NOT NULL DEFAULT 0, end_frame INTEGER NOT NULL DEFAULT 0,
            last_window INTEGER NOT NULL DEFAULT 0);
        CREATE TABLE speaker_heads(
            recording_id TEXT PRIMARY KEY REFERENCES recordings(id), active_run TEXT, published_run TEXT);
        CREATE TABLE speaker_turns(
            id TEXT PRIMARY KEY, run_id TEXT NOT NULL REFERENCES speaker_runs(id), slot_id TEXT NOT NULL,
            window_id TEXT NOT NULL, start_frame INTEGER NOT NULL, end_frame INTEGER NOT NULL);
        CREATE TABLE speaker_slots(
            run_id TEXT NOT NULL REFERENCES speaker_runs(id), id TEXT NOT NULL, name TEXT,
            person_id TEXT REFERENCES speaker_people(id), PRIMARY KEY(run_id,id));
        CREATE TABLE speaker_candidates(
            run_id TEXT NOT NULL, slot_id TEXT NOT NULL, person_id TEXT NOT NULL, person_revision INTEGER NOT NULL,
            catalog_revision INTEGER NOT NULL, score DOUBLE NOT NULL, margin DOUBLE NOT NULL,
            rejected INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(run_id,slot_id));
        CREATE INDEX speaker_turn_order ON speaker_turns(run_id,start_frame,end_frame);)"},
    {"v10-provider-speaker-names", R"(
        ALTER TABLE recordings ADD COLUMN provider_name_epoch INTEGER NOT NULL DEFAULT 0;
        CREATE TABLE provider_speaker_names(
            recording_id TEXT NOT NULL REFERENCES recordings(id), fingerprint TEXT NOT NULL,
            published_job TEXT NOT NULL REFERENCES post_jobs(id), origin_job TEXT NOT NULL, chunk_id TEXT NOT NULL,
            attempt_id TEXT NOT NULL, configuration_revision INTEGER NOT NULL, raw_label BLOB NOT NULL,
            name TEXT NOT NULL, person_id TEXT REFERENCES speaker_people(id), revision INTEGER NOT NULL,
            PRIMARY KEY(recording_id,fingerprint,published_job,origin_job,chunk_id,attempt_id,
                configuration_revision,raw_label));)"},
    {"v11-realtime-seek", R"(
        CREATE TABLE realtime_seek_seals(
            job_id TEXT PRIMARY KEY REFERENCES realtime_jobs(id), payload BLOB NOT NULL);)"},
    {"v12-capture-encoding-evidence", R"(
        CREATE TABLE capture_encoding_evidence(
            recording_id TEXT PRIMARY KEY NOT NULL REFERENCES recordings(id),
            payload BLOB NOT NULL CHECK(length(payload)<=4096));)"},
    {"v13-realtime-seek-maps", R"(
        CREATE TABLE realtime_seek_maps(
            job_id TEXT PRIMARY KEY REFERENCES realtime_jobs(id),
            payload BLOB NOT NULL CHECK(length(payload)<=4096));)"},
    {.id = "v14-default-transcription-realtime", .step = ProviderMigrations::migrateDefaultRealtime},
    {.id = "v15-independent-models", .step = ProviderMigrations::migrateIndependentModels},
    {"v16-agent-share", R"(
        CREATE TABLE projects(
            id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL UNIQUE COLLATE NOCASE,
            shared INTEGER NOT NULL DEFAULT 0 CHECK(shared IN (0,1)), created_at DOUBLE NOT NULL);
        CREATE TABLE project_paths(
            project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE, path TEXT NOT NULL,
            PRIMARY KEY(project_id, path));
        ALTER TABLE recordings ADD COLUMN kind TEXT NOT NULL DEFAULT 'meeting' CHECK(kind IN ('meeting','note'));
        ALTER TABLE recordings ADD COLUMN note_intent TEXT CHECK(note_intent IN ('idea','decision','reminder'));
        ALTER TABLE recordings ADD COLUMN project_id TEXT REFERENCES projects(id);
        ALTER TABLE recordings ADD COLUMN agent_share TEXT CHECK(agent_share IN ('granted','denied'));
        CREATE TABLE agent_share_settings(id INTEGER PRIMARY KEY CHECK(id=1), payload BLOB NOT NULL);
        CREATE TABLE agent_share_state(id INTEGER PRIMARY KEY CHECK(id=1), generation INTEGER NOT NULL);)"},
    {.id = "v17-default-local-realtime", .step = ProviderMigrations::migrateDefaultLocalRealtime},
    {"v18-recording-deletion", R"(
        CREATE TABLE recording_cleanup(recording_id TEXT PRIMARY KEY NOT NULL, files BLOB NOT NULL);)"},
    {"v19-recording-favorites", R"(
        ALTER TABLE recordings ADD COLUMN is_favorite INTEGER NOT NULL DEFAULT 0 CHECK(is_favorite IN (0,1));)"},
    {"v20-project-share-inheritance", R"(
        ALTER TABLE projects ADD COLUMN inherit_share INTEGER NOT NULL DEFAULT 0 CHECK(inherit_share IN (0,1));)"},
    {"v21-audio-file-checks", R"(
        DROP TABLE IF EXISTS audio_file_readings;
        CREATE TABLE audio_file_checks(
            relative_path TEXT PRIMARY KEY NOT NULL, stamp BLOB NOT NULL, fingerprint TEXT NOT NULL,
            sample_rate DOUBLE NOT NULL, channels INTEGER NOT NULL, frames INTEGER NOT NULL);)"},
    {"v22-drop-audio-file-readings", R"(
        DROP TABLE IF EXISTS audio_file_readings;)"},
    {"v23-verified-snapshots", R"(
        CREATE TABLE recording_quarantine(
            deletion_id TEXT NOT NULL, recording_id TEXT NOT NULL, files BLOB NOT NULL,
            PRIMARY KEY(deletion_id,recording_id));
        ALTER TABLE imports ADD COLUMN staging_stamp BLOB;
        ALTER TABLE post_chunks ADD COLUMN source_fingerprint TEXT;)"},
    {"v24-owned-identities", R"(
        ALTER TABLE imports ADD COLUMN staging_device INTEGER;
        ALTER TABLE imports ADD COLUMN staging_inode INTEGER;
        ALTER TABLE imports ADD COLUMN requires_recording TEXT;
        ALTER TABLE imports ADD COLUMN requires_fingerprint TEXT;
        ALTER TABLE post_chunks ADD COLUMN audio_digest TEXT;
        CREATE TABLE post_audio_cleanup(chunk_id TEXT PRIMARY KEY NOT NULL,job_id TEXT NOT NULL);)"},
    {"v25-gemini-recovery", R"(
        CREATE TABLE gemini_file_cleanup(
            file_id TEXT PRIMARY KEY NOT NULL, credential_id TEXT NOT NULL, service_hash BLOB NOT NULL,
            last_status INTEGER, attempted_at DOUBLE NOT NULL);
        CREATE TABLE gemini_chunk_limits(
            job_id TEXT PRIMARY KEY NOT NULL REFERENCES post_jobs(id) ON DELETE CASCADE, frames INTEGER NOT NULL,
            reductions INTEGER NOT NULL);)"},
    {"v26-bounded-gemini-cleanup", R"(
        ALTER TABLE gemini_file_cleanup ADD COLUMN first_failed_at DOUBLE NOT NULL DEFAULT 0;
        ALTER TABLE gemini_file_cleanup ADD COLUMN retry_count INTEGER NOT NULL DEFAULT 0;
        UPDATE gemini_file_cleanup SET first_failed_at=attempted_at;
        DELETE FROM gemini_file_cleanup WHERE NOT EXISTS (SELECT 1 FROM provider_credentials WHERE
            id=gemini_file_cleanup.credential_id AND state='active');)",
     GeminiCleanupJournal::prune},
    {.id = "v27-share-changes", .step = ShareChangeLog::create},
    // Changes no table: the record of an export now says what each of its names holds, and a version that read only
    // its folder would remove a name that holds the user's file.
    {.id = "v28-export-records"},
    // A publication to agents reads each shared recording's jobs by its id, which scanned every job of the library.
    {"v29-recording-job-indexes", R"(
        CREATE INDEX post_jobs_recording ON post_jobs(recording_id);
        CREATE INDEX summary_jobs_recording ON summary_jobs(recording_id);
        CREATE INDEX speaker_runs_recording ON speaker_runs(recording_id);)"},
    // The list read every transcript whole to outline it. A chunk's text and its outline are written together, and
    // any other change of the text drops the outline, so that the text is read whole again.
    {"v30-post-chunk-outlines", R"(
        CREATE TABLE post_chunk_outlines(
            chunk_id TEXT PRIMARY KEY NOT NULL REFERENCES post_chunks(id) ON DELETE CASCADE, outline BLOB NOT NULL);
        CREATE TRIGGER post_chunk_outlines_inserted AFTER INSERT ON post_chunks BEGIN
            DELETE FROM post_chunk_outlines WHERE chunk_id=new.id; END;
        CREATE TRIGGER post_chunk_outlines_changed AFTER UPDATE OF id,result ON post_chunks BEGIN
            DELETE FROM post_chunk_outlines WHERE chunk_id IN (old.id,new.id); END;)",
     PostJobRows::outlineFinishedChunks},
};
// clang-format on

} // namespace

// Builds the list anew on each call and touches no database. The constraints in it carry rules
// that other code works by. The phase of an import can only be 'copying' or 'validated', so
// commitImport deletes the row of a finished import instead of marking it. The primary key of
// audio_assets allows one asset for each recording, so commitImport looks for an existing row
// before it inserts. That table also refuses 0 frames, 0 bytes and more than 64 channels.
std::vector<Migration> libraryMigrations() {
    std::vector<Migration> migrations;
    // The order keeps references valid: v16 creates projects before it adds project_id to
    // recordings. Where foreign keys are enforced, deletions must follow them too. Rows of
    // project_paths, gemini_chunk_limits and post_chunk_outlines go with their parent, but
    // recordings.project_id has no cascade, so a project can be deleted only once no recording
    // refers to it. recording_cleanup and recording_quarantine refer to no other table, so their
    // rows can outlast the recording they name.
    for (const auto& change : changes) {
        // The capture copies the entry, which is three pointers to literals and functions that
        // last as long as the program, so the list stays usable after this call returns. Nothing
        // is caught inside: a script that throws ends the function before its step runs, and
        // whoever runs the migration has to undo the statements that had already succeeded.
        migrations.push_back({change.id, [change](SQLiteDatabase& db) {
                                  // A script can hold several statements; v1 has four, for three
                                  // tables and an index. No script here creates
                                  // audio_file_readings, so IF EXISTS is what lets v21 and v22
                                  // pass in a library without it. The triggers of v30 act on all
                                  // later writes: inserting a chunk, or setting its id or result
                                  // even to the same value, deletes its outline. A writer must
                                  // therefore store the text first and the outline second, or the
                                  // outline is lost.
                                  if (change.script)
                                      db.execute(change.script);
                                  // Uses the same database handle as the script, so it sees the
                                  // rows as the script left them. In v26 a cleanup row with
                                  // attempted_at 500 first gets 0 in first_failed_at and
                                  // retry_count from the defaults, and then 500 in first_failed_at
                                  // from the UPDATE. If its credential is missing or not active
                                  // the row is deleted, so prune meets only rows that have an
                                  // active credential and a real first failure time.
                                  if (change.step)
                                      change.step(db);
                              }});
    }
    return migrations;
}

} // namespace orvane
