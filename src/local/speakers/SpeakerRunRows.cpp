/*
 * Stores the speaker analysis of a recording as a run that grows window by window. reserve() opens
 * it, append() adds windows in order, and publish() joins their turns and makes the result the
 * recording's published one; cancel() ends a running one instead. A row in speaker_heads points to
 * the recording's active and its published run, so the old result stays until the new one replaces
 * it. Each step after reserve() raises the run's revision, and verifiedRun() refuses a token with
 * an earlier one, so callers go on with the token they got back.
 */
#include "local/speakers/SpeakerRunRows.h"

#include "base/Json.h"
#include "base/Sha256.h"
#include "core/speakers/SpeakerError.h"
#include "core/speakers/SpeakerRules.h"
#include "local/speakers/SpeakerPeopleRows.h"

namespace orvane::SpeakerRunRows {

namespace {

using enum SpeakerError;

constexpr int runningLimit = 32;
constexpr std::size_t sourceByteLimit = 2048;

SQLiteRow runRow(SQLiteDatabase& db, const Uuid& id) {
    auto row = db.firstRow("SELECT * FROM speaker_runs WHERE id=?", {id});
    require(row.has_value(), notFound);
    return std::move(*row);
}

SpeakerAnalysisToken tokenOf(const SQLiteRow& run) {
    const auto source = run.get<std::string>("source");
    require(source.size() <= sourceByteLimit && isSha256Hex(run.get<std::string>("model")), invalidSource);
    return {run.get<Uuid>("id"), decodeJson<SpeakerSource>(source), run.get<std::string>("model"),
            run.get<std::int64_t>("catalog_revision"), run.get<std::int64_t>("revision")};
}

// Checks a token against the stored run, its source and the head of its recording. Only a running
// one must also match the catalog's revision: a change to the people ends it with conflict, while
// a published result stays readable.
SQLiteRow verifiedRun(SQLiteDatabase& db, const SpeakerAnalysisToken& token, SpeakerRunState state) {
    auto run = runRow(db, token.id);
    require(tokenOf(run) == token && token.revision < INT64_MAX, conflict);
    checkSource(db, token.source);
    const bool running = state == SpeakerRunState::running;
    const auto head = db.firstRow("SELECT * FROM speaker_heads WHERE recording_id=?", {token.source.recordingID});
    require(run.find<SpeakerRunState>("state") == state && head &&
                head->find<Uuid>(running ? "active_run" : "published_run") == token.id &&
                (!running || SpeakerPeopleRows::catalogRevision(db) == token.catalogRevision),
            conflict);
    return run;
}

// `sql` selects the rows of the run.
template <class Decode>
auto listOf(SQLiteDatabase& db, const std::string& sql, const Uuid& runID, Decode decode) {
    std::vector<std::invoke_result_t<Decode, SQLiteRow>> values;
    // LIMIT is appended, so `sql` must be able to end with it and take the run's id as its one
    // parameter. The extra row reveals an excess, which fails instead of being cut off.
    for (const auto& row : db.rows(sql + " LIMIT ?", {runID, SpeakerLimits::maximumSegments + 1}))
        values.push_back(decode(row));
    require(values.size() <= SpeakerLimits::maximumSegments, resourceLimit);
    return values;
}

Uuid idAt(const SQLiteRow& row, std::string_view column) {
    const auto id = row.find<Uuid>(column);
    require(id.has_value(), invalidOutput);
    return *id;
}

SpeakerTurn turnOf(const SQLiteRow& row) {
    const SpeakerTurn turn{idAt(row, "id"), idAt(row, "slot_id"), idAt(row, "window_id"),
                           row.get<std::int64_t>("start_frame"), row.get<std::int64_t>("end_frame")};
    require(turn.startFrame >= 0 && turn.startFrame < turn.endFrame, invalidOutput);
    return turn;
}

SpeakerSlot slotOf(const SQLiteRow& row) {
    return {idAt(row, "id"), row.find<std::string>("name").transform(SpeakerRules::validateName),
            row.find<Uuid>("person_id"), row.find<bool>("person_deleted").value_or(false)};
}

SpeakerCandidate candidateOf(const SQLiteRow& row) {
    return {idAt(row, "slot_id"),
            idAt(row, "person_id"),
            row.get<std::int64_t>("person_revision"),
            row.get<std::int64_t>("catalog_revision"),
            row.get<double>("score"),
            row.get<double>("margin")};
}

std::vector<SpeakerTurn> turnsOf(SQLiteDatabase& db, const Uuid& runID) {
    return listOf(db, "SELECT * FROM speaker_turns WHERE run_id=? ORDER BY start_frame,end_frame,id", runID, turnOf);
}

SpeakerAnalysisSnapshot snapshot(SQLiteDatabase& db, const Uuid& runID) {
    const auto run = runRow(db, runID);
    // The LEFT JOIN keeps slots that have no person. Suggestions appear only while both the person
    // and the catalog have the revision they were made with, so outdated ones vanish although
    // their rows remain.
    return {tokenOf(run), run.get<SpeakerRunState>("state"), turnsOf(db, runID),
            listOf(db,
                   "SELECT s.*,p.deleted AS person_deleted FROM speaker_slots s "
                   "LEFT JOIN speaker_people p ON p.id=s.person_id WHERE s.run_id=? ORDER BY s.id",
                   runID, slotOf),
            listOf(db,
                   "SELECT c.* FROM speaker_candidates c JOIN speaker_people p ON p.id=c.person_id "
                   "WHERE c.run_id=? AND c.rejected=0 AND p.deleted=0 AND p.revision=c.person_revision "
                   "AND c.catalog_revision=(SELECT revision FROM speaker_catalog WHERE id=1)",
                   runID, candidateOf)};
}

void checkWindow(SQLiteDatabase& db, const SQLiteRow& run, const SpeakerWindow& window,
                 const std::vector<SpeakerTurn>& turns) {
    const auto windows = run.get<std::size_t>("windows");
    const auto end = run.get<std::int64_t>("end_frame");
    const auto stored = db.value<std::size_t>("SELECT count(*) FROM speaker_turns WHERE run_id=?", {run["id"]});
    // Windows have to follow each other without gaps: with a stored end of 1000 and an overlap of,
    // say, 100 frames, the next one starts at exactly 900 and must reach past 1000. Nothing is
    // accepted after the last window, and the limit on turns counts the whole run.
    require(windows < SpeakerLimits::maximumWindows && !run.get<bool>("last_window") &&
                window.startFrame == (windows == 0 ? 0 : end - SpeakerLimits::overlapFrames) &&
                window.startFrame < window.ownEndFrame() && window.endFrame() > end &&
                *stored + turns.size() <= SpeakerLimits::maximumSegments,
            invalidOutput);
    for (const auto& turn : turns)
        require(turn.windowID == window.id && turn.startFrame >= window.startFrame && turn.startFrame < turn.endFrame &&
                    turn.endFrame <= window.ownEndFrame(),
                invalidOutput);
}

// A later window's suggestion for a slot replaces an earlier one.
void suggest(SQLiteDatabase& db, const SpeakerAnalysisToken& token, const SpeakerCandidate& candidate,
             const std::vector<SpeakerTurn>& turns) {
    const auto person = SpeakerPeopleRows::person(db, candidate.personID);
    // The person may have changed since the match was made, so the revision is compared again, and
    // the slot must have a turn in this very window. A NaN score or margin fails as well, since
    // comparisons with it are false.
    require(candidate.catalogRevision == token.catalogRevision && candidate.personRevision == person.revision &&
                !person.deleted && candidate.score >= SpeakerMatching::minimumScore && candidate.score <= 1 &&
                candidate.margin >= SpeakerMatching::minimumMargin && candidate.margin <= 2 &&
                std::ranges::find(turns, candidate.slotID, &SpeakerTurn::speakerID) != turns.end(),
            conflict);
    db.run("INSERT OR REPLACE INTO speaker_candidates VALUES(?,?,?,?,?,?,?,0)",
           {token.id, candidate.slotID, person.id, person.revision, token.catalogRevision, candidate.score,
            candidate.margin});
}

// Turns of one speaker that touch become one: 0 to 500, 500 to 800 and 900 to 950 end as 0 to 800
// and 900 to 950. This relies on turnsOf() sorting by start. The first row keeps its id and window
// and grows, while those joined to it are deleted.
void joinWindows(SQLiteDatabase& db, const Uuid& runID) {
    std::map<Uuid, SpeakerTurn> latest;
    for (const auto& turn : turnsOf(db, runID)) {
        auto& open = latest[turn.speakerID];
        if (open.endFrame == 0 || open.endFrame != turn.startFrame) {
            open = turn;
            continue;
        }
        open.endFrame = turn.endFrame;
        db.run("DELETE FROM speaker_turns WHERE id=?", {turn.id});
        db.run("UPDATE speaker_turns SET end_frame=? WHERE id=?", {open.endFrame, open.id});
    }
}

} // namespace

void checkSource(SQLiteDatabase& db, const SpeakerSource& source) {
    const auto& audio = source.metadata;
    // Fails once the recording is in the trash or its audio differs from what the source
    // describes, so a run cannot go on over other sound than it began with.
    require(db.exists(
                "SELECT 1 FROM audio_assets a JOIN recordings r ON r.id=a.recording_id "
                "WHERE r.id=? AND r.deleted_at IS NULL "
                "AND a.fingerprint=? AND a.sample_rate=? AND a.channels=? AND a.frames=?",
                {source.recordingID, source.fingerprint, audio.sampleRate(), audio.channelCount(), audio.frameCount()}),
            invalidSource);
}

SpeakerAnalysisToken reserve(SQLiteDatabase& db, const SpeakerSource& source, const std::string& modelDigest) {
    checkSource(db, source);
    require(db.value<int>("SELECT count(*) FROM speaker_runs WHERE state='running'") < runningLimit, resourceLimit);
    if (const auto open =
            db.value<Uuid>("SELECT active_run FROM speaker_heads WHERE recording_id=?", {source.recordingID}))
        cancel(db, *open);
    const SpeakerAnalysisToken token{Uuid::random(), source, modelDigest, SpeakerPeopleRows::catalogRevision(db)};
    // The revision of 0 must equal the one a new token starts with, or the first append() would
    // fail with conflict.
    db.run("INSERT INTO speaker_runs(id,recording_id,source,model,catalog_revision,revision,state) "
           "VALUES(?,?,?,?,?,0,'running')",
           {token.id, source.recordingID, Blob{encodeJson(source)}, modelDigest, token.catalogRevision});
    // On an existing head only active_run changes, so the published result stays readable during
    // the new analysis.
    db.run("INSERT INTO speaker_heads(recording_id,active_run) VALUES(?,?) "
           "ON CONFLICT(recording_id) DO UPDATE SET active_run=excluded.active_run",
           {source.recordingID, token.id});
    return token;
}

SpeakerAnalysisToken append(SQLiteDatabase& db, const SpeakerAnalysisToken& token, const SpeakerWindow& window,
                            const WindowTurns& added) {
    // The window and its turns are checked before the first write. Suggestions are checked one by
    // one after the turns were stored, so a failure there leaves rows that the caller has to roll
    // back.
    checkWindow(db, verifiedRun(db, token, SpeakerRunState::running), window, added.turns);
    for (const auto& turn : added.turns) {
        // A speaker from an earlier window already has a slot, which is then kept.
        db.run("INSERT OR IGNORE INTO speaker_slots(run_id,id) VALUES(?,?)", {token.id, turn.speakerID});
        db.run("INSERT INTO speaker_turns VALUES(?,?,?,?,?,?)",
               {turn.id, token.id, turn.speakerID, turn.windowID, turn.startFrame, turn.endFrame});
    }
    for (const auto& candidate : added.candidates)
        suggest(db, token, candidate, added.turns);
    db.run("UPDATE speaker_runs SET revision=revision+1,windows=windows+1,end_frame=?,last_window=? WHERE id=?",
           {window.endFrame(), window.isLast, token.id});
    // Read again for the new revision: a token with revision 4 comes back with 5, and a second
    // append() with the old one fails.
    return tokenOf(runRow(db, token.id));
}

SpeakerAnalysisSnapshot publish(SQLiteDatabase& db, const SpeakerAnalysisToken& token) {
    const auto run = verifiedRun(db, token, SpeakerRunState::running);
    // One frame of difference is tolerated: where 1000 are expected, 999 to 1001 pass.
    require(run.get<bool>("last_window") &&
                std::abs(run.get<std::int64_t>("end_frame") - analysisFrames(token.source)) <= 1,
            invalidSource);
    joinWindows(db, token.id);
    db.run("UPDATE speaker_runs SET state='complete' WHERE id=?", {token.id});
    db.run("UPDATE speaker_heads SET published_run=?1,active_run=NULL WHERE active_run=?1", {token.id});
    return raiseRevision(db, token.id);
}

void cancel(SQLiteDatabase& db, const Uuid& runID) {
    // Leaves a complete or already cancelled run as it is. For a running one, the raised revision
    // also outdates the tokens that are still held.
    db.run("UPDATE speaker_runs SET state='cancelled',revision=revision+1 WHERE id=? AND state='running'", {runID});
    db.run("UPDATE speaker_heads SET active_run=NULL WHERE active_run=?", {runID});
}

void cancelAll(SQLiteDatabase& db) {
    db.run("UPDATE speaker_runs SET state='cancelled',revision=revision+1 WHERE state='running'");
    db.run("UPDATE speaker_heads SET active_run=NULL WHERE active_run IS NOT NULL");
}

std::optional<SpeakerAnalysisSnapshot> published(SQLiteDatabase& db, const Uuid& recordingID) {
    const auto runID = db.value<Uuid>("SELECT published_run FROM speaker_heads WHERE recording_id=?", {recordingID});
    // Empty without a published run, but a failure when the recording is in the trash or its audio
    // changed, since current() checks the source again.
    return runID.transform([&](const Uuid& id) { return current(db, tokenOf(runRow(db, id))); });
}

SpeakerAnalysisSnapshot current(SQLiteDatabase& db, const SpeakerAnalysisToken& token) {
    verifiedRun(db, token, SpeakerRunState::complete);
    return snapshot(db, token.id);
}

SpeakerAnalysisSnapshot raiseRevision(SQLiteDatabase& db, const Uuid& runID) {
    // Checks neither token nor state, so that is up to the caller. An unknown id changes nothing
    // here and fails with notFound in snapshot().
    db.run("UPDATE speaker_runs SET revision=revision+1 WHERE id=?", {runID});
    return snapshot(db, runID);
}

} // namespace orvane::SpeakerRunRows
