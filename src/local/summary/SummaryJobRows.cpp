/*
 * Stores summary jobs and their stages as rows, and turns those rows back into jobs inside a
 * transaction that the caller has opened. A job keeps the manifest, configuration and prompt that
 * it began with; its stage graph is derived from the manifest again on each read and must agree
 * with the stage rows. Whole jobs come out through read(), which checks the row before it hands
 * anything on. insert() creates a running job, suspend() ends its run, and reopen() gives a
 * stopped one a new run.
 */
#include "local/summary/SummaryJobRows.h"

#include "base/Json.h"
#include "core/summary/SummaryProtocol.h"
#include "local/library/JobJournal.h"
#include "local/providers/ProviderJobPins.h"
#include "local/summary/SummarySourceRows.h"

namespace orvane::SummaryJobRows {

namespace {

using enum SummaryError;

constexpr std::size_t manifestByteLimit = 1 << 20;
constexpr std::size_t resultByteLimit = 262'144;
constexpr JobTables tables{.jobs = "summary_jobs", .steps = "summary_stages", .inFlight = "'sending'"};

template <class T>
T decodeColumn(const SQLiteRow& row, std::string_view column, std::size_t limit, SummaryError tooLarge = unavailable) {
    const auto bytes = row.get<std::string>(column);
    // The size is tested before parsing, so an oversized column is refused without being decoded.
    require(bytes.size() <= limit, tooLarge);
    return decodeJson<T>(bytes);
}

// Fills job.results, and so needs job.graph and job.manifest set first. The rows must carry the
// ids of the graph in the same order, which lets a row's index stand for its stage; a missing,
// extra or reordered row makes the whole job unavailable.
void readStages(SQLiteDatabase& db, SummaryJob& job) {
    const auto rows = db.rows("SELECT * FROM summary_stages WHERE job_id=? ORDER BY position", {job.id});
    const auto idOf = [](const SQLiteRow& row) { return row.get<std::string>("stage_id"); };
    require(std::ranges::equal(rows, job.graph, {}, idOf, &SummaryStage::id), unavailable);
    for (std::size_t position = 0; position < rows.size(); ++position)
        if (const auto& row = rows[position]; row.get<std::string>("state") == "complete") {
            const SummaryStage& stage = job.graph[position];
            auto facts = decodeColumn<std::vector<SummaryFact>>(row, "result", resultByteLimit, invalidResponse);
            // Rows come in graph order, so the results of earlier complete stages are already in
            // job.results when a later one is checked against them.
            SummaryProtocol::validateResult(facts, stage, job.manifest, job.results);
            job.results.emplace(stage.id, std::move(facts));
        }
}

} // namespace

SummaryJob read(SQLiteDatabase& db, const Uuid& id) {
    const auto row = db.firstRow("SELECT * FROM summary_jobs WHERE id=?", {id});
    // The row is tested first because the other conditions dereference it.
    require(row && row->find<SummaryJobStatus>("status") && row->find<int>("schema_version") == 1 &&
                SummaryProtocol::supportsPrompt(row->get<std::string>("prompt")),
            unavailable);
    const auto encodedConfiguration = row->get<std::string>("configuration");
    require(encodedConfiguration.size() <= ProviderConfiguration::maximumEncodedBytes, unavailable);
    // Parsed once and used twice: the same JSON holds the configuration and, under jobFailureKey,
    // the failure that suspend() may have kept.
    const auto configuration = parseJson(encodedConfiguration);
    SummaryJob job{id,
                   row->get<std::string>("prompt"),
                   decodeColumn<SummaryManifest>(*row, "manifest", manifestByteLimit),
                   fromJson<ProviderConfiguration>(configuration),
                   row->get<SummaryJobStatus>("status"),
                   row->get<std::int64_t>("revision"),
                   row->get<int>("requests")};
    job.manifest.validate();
    // The recording_id column must agree with the manifest, as queries select by the column while
    // callers use the manifest.
    require(job.configuration.fields().purpose == ProviderPurpose::summary &&
                row->find<Uuid>("recording_id") == job.manifest.recordingID &&
                job.requestCount <= SummaryProtocol::maximumRequests,
            unavailable);
    job.graph = SummaryProtocol::graph(job.manifest);
    readStages(db, job);
    for (auto& fact : db.column<std::string>("SELECT fact_id FROM summary_todos WHERE job_id=? AND done=1", {id}))
        job.done.insert(std::move(fact));
    job.failure = fieldIfValid<SummaryJobFailure>(configuration, jobFailureKey);
    return job;
}

// Passes over newer jobs that are not complete. Equal creation times are settled by the greater
// id, so the choice does not vary between calls.
std::optional<SummaryJob> published(SQLiteDatabase& db, const Uuid& recordingID) {
    return db
        .value<Uuid>("SELECT id FROM summary_jobs WHERE recording_id=? AND status='complete' "
                     "ORDER BY created_at DESC,id DESC LIMIT 1",
                     {recordingID})
        .transform([&](const Uuid& id) { return read(db, id); });
}

// A job that read() refuses fails the whole list.
std::vector<SummaryJob> jobs(SQLiteDatabase& db, const Uuid& recordingID) {
    std::vector<SummaryJob> result;
    for (const auto& id :
         db.column<Uuid>("SELECT id FROM summary_jobs WHERE recording_id=? ORDER BY created_at DESC,id", {recordingID}))
        result.push_back(read(db, id));
    return result;
}

// Takes its columns directly instead of through read(), so a job whose manifest or stages cannot
// be decoded is still listed. Gives the newest 50 at most.
std::vector<SummaryUnfinishedJob> unfinishedJobs(SQLiteDatabase& db) {
    std::vector<SummaryUnfinishedJob> result;
    for (const auto& row : db.rows("SELECT id,recording_id,status FROM summary_jobs "
                                   "WHERE status IN ('failed','interrupted') ORDER BY created_at DESC,id LIMIT 50"))
        result.push_back({row.get<Uuid>("id"), row.get<Uuid>("recording_id"), row.get<SummaryJobStatus>("status")});
    return result;
}

void insert(SQLiteDatabase& db, const Uuid& id, const Uuid& runID, const SummaryManifest& manifest,
            const ProviderConfiguration& configuration) {
    manifest.validate();
    // Checked in the same transaction as the insert, so a job cannot begin from a transcript that
    // has changed since the manifest was made.
    SummarySourceRows::verify(db, manifest);
    const auto& recording = manifest.recordingID;
    require(!db.exists("SELECT 1 FROM summary_jobs WHERE recording_id=? AND status IN ('failed','interrupted')",
                       {recording}),
            unfinishedJob);
    // A running job of any recording blocks this one, while the count covers this recording alone,
    // whatever the status of its jobs. With a limit of 20, a count of 19 still lets one more in.
    require(!db.exists("SELECT 1 FROM summary_jobs WHERE status='running'") &&
                db.value<int>("SELECT count(*) FROM summary_jobs WHERE recording_id=?", {recording}) <
                    SummaryProtocol::maximumJobsPerRecording,
            busy);
    db.run("INSERT INTO summary_jobs(id,recording_id,manifest,configuration,prompt,schema_version,status,run_id,"
           "revision,requests,created_at) VALUES(?,?,?,?,?,1,'running',?,0,0,?)",
           {id, recording, Blob{encodeJson(manifest)}, Blob{configuration.encoded()}, SummaryProtocol::promptVersion,
            runID, Date::now()});
    // Positions count from 0 in graph order, the order in which readStages() expects to find the
    // stages.
    int position = 0;
    for (const auto& stage : SummaryProtocol::graph(manifest))
        db.run("INSERT INTO summary_stages(job_id,stage_id,position,state) VALUES(?,?,?,'ready')",
               {id, stage.id, position++});
}

void reopen(SQLiteDatabase& db, const Uuid& id, std::int64_t revision, const Uuid& runID) {
    require(!db.exists("SELECT 1 FROM summary_jobs WHERE status='running'"), busy);
    // The revision guards against acting on an old copy: a job that was read at 3 and is now at 4
    // gives conflict.
    require(db.exists("SELECT 1 FROM summary_jobs WHERE id=? AND revision=?", {id, revision}) &&
                reopenJobRun(db, tables, id, runID),
            conflict);
}

void suspend(SQLiteDatabase& db, const Uuid& id, SummaryJobStatus status,
             const std::optional<SummaryJobFailure>& failure) {
    // The failure is written only after endJobRun() has reported success, so it is not attached
    // when no run was ended.
    if (!endJobRun(db, tables, id, rawValue(status)) || !failure)
        return;
    const auto json = toJson(*failure);
    keepJobFailure(db, tables, id, &json);
}

void cancel(SQLiteDatabase& db, const Uuid& id) {
    cancelJob(db, tables, id);
    ProviderJobPins::unpin(db, JobKind::summary, id);
}

void setDone(SQLiteDatabase& db, const Uuid& id, std::string_view factID, bool done) {
    const auto job = read(db, id);
    const auto isTheTodo = [&](const SummaryFact& fact) {
        return fact.id == factID && fact.kind == SummaryItemKind::todo;
    };
    require(job.status == SummaryJobStatus::complete && std::ranges::any_of(job.facts(), isTheTodo) &&
                db.exists("SELECT 1 FROM recordings WHERE id=? AND deleted_at IS NULL", {job.manifest.recordingID}),
            conflict);
    // Clearing a to-do stores a row with done=0 instead of deleting it; read() collects only rows
    // with done=1.
    db.run("INSERT OR REPLACE INTO summary_todos(job_id,fact_id,done) VALUES(?,?,?)", {id, factID, done});
}

} // namespace orvane::SummaryJobRows
