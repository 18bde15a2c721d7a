#include "local/sharing/AgentShareSnapshot.h"

#include "base/Json.h"
#include "base/Task.h"
#include "base/Text.h"
#include "core/post/GeminiPostProtocol.h"
#include "core/speakers/SoloSpeech.h"
#include "local/library/LocalLibrary.h"
#include "local/post/PostJobRows.h"
#include "local/post/ProviderSpeakerNamesStore.h"
#include "local/sharing/AgentShareLibrary.h"
#include "local/sharing/ShareChangeLog.h"
#include "local/speakers/SpeakerRunRows.h"
#include "local/summary/SummaryJobRows.h"
#include "local/summary/SummarySourceRows.h"
#include "platform/database/DatabaseQueue.h"
#include "platform/database/SQLiteValue.h"
#include "platform/process/Memory.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvane {
namespace {

using GeminiPostProtocol::unknownSpeaker;

constexpr std::size_t chunkByteLimit = 6 << 20;

struct ProviderLabel {
    std::string speakerNamespace;
    TranscriptOrigin origin;
    std::string raw;
};

struct Transcript {
    std::string source;
    std::string version;
    std::vector<ShareSegment> segments;
    // By the index of the segment.
    std::map<std::size_t, ProviderLabel> labels;
    // Of a transcript of a post job, where each of the job's finished chunks was read: those that a user names the
    // speakers of.
    std::optional<std::vector<PostChunkText>> chunks;
};

std::string sharedID(const Uuid& id) {
    return text::lowercased(id.string());
}

std::string numberedSpeaker(std::size_t number) {
    return fmt::format("说话人 {}", number);
}

// Text between the recognised sentences becomes segments of its own.
void appendChunk(Transcript& transcript, const PostChunkText& chunk) {
    const auto appendGap = [&](std::string gap) {
        if (!text::isBlank(gap))
            transcript.segments.push_back({.text = std::move(gap)});
    };
    std::size_t cursor = 0;
    for (const auto& sentence : chunk.sentences) {
        const auto found = chunk.fullText.find(sentence.text, cursor);
        if (sentence.text.empty() || found == std::string::npos)
            continue;
        appendGap(chunk.fullText.substr(cursor, found - cursor));
        cursor = found + sentence.text.size();
        ShareSegment segment{.text = sentence.text};
        if (sentence.canSeek()) {
            segment.start = sentence.start;
            segment.end = sentence.end;
        }
        if (chunk.namedSpeakers == true && sentence.providerSpeakerID == unknownSpeaker)
            segment.speaker = unknownSpeaker;
        else if (const auto key = sentence.speakerNamespace())
            transcript.labels[transcript.segments.size()] = {*key, sentence.origin, *sentence.providerSpeakerID};
        transcript.segments.push_back(std::move(segment));
    }
    appendGap(chunk.fullText.substr(cursor));
}

std::optional<Transcript> postTranscript(DatabaseQueue& database, const Uuid& id, const std::string& fingerprint) {
    std::vector<std::string> results;
    std::size_t finished = 0;
    auto transcript = database.read([&](SQLiteDatabase& db) -> std::optional<Transcript> {
        const auto job = db.firstRow("SELECT id,revision,fingerprint FROM post_jobs WHERE recording_id=? AND "
                                     "status='complete' ORDER BY created_at DESC,id DESC LIMIT 1",
                                     {id});
        if (!job || job->find<std::string>("fingerprint") != fingerprint)
            return std::nullopt;
        results = db.column<std::string>("SELECT result FROM post_chunks WHERE job_id=? AND state='complete' "
                                         "AND length(result)<=? ORDER BY start_frame",
                                         {(*job)["id"], chunkByteLimit});
        finished = std::size_t(PostJobRows::finishedChunkCount(db, job->get<Uuid>("id")));
        return Transcript{"post",
                          fmt::format("{}/{}", job->get<std::string>("id"), job->get<std::int64_t>("revision"))};
    });
    if (!transcript)
        return transcript;
    std::vector<PostChunkText> chunks;
    for (const auto& result : results)
        if (auto chunk = outcomeOf([&] { return decodeJson<PostChunkText>(result); })) {
            appendChunk(*transcript, *chunk);
            chunks.push_back(std::move(*chunk));
        }
    if (chunks.size() == finished)
        transcript->chunks = std::move(chunks);
    return transcript;
}

std::optional<Transcript> liveTranscript(DatabaseQueue& database, const Uuid& id) {
    const auto source = database.read([&](SQLiteDatabase& db) {
        return outcomeOf([&] { return SummarySourceRows::transcript(db, id, SummarySourceKind::live); });
    });
    if (!source)
        return std::nullopt;
    Transcript transcript{"live", source->version};
    for (const auto& part : source->parts)
        transcript.segments.push_back(part.seek.empty()
                                          ? ShareSegment{.text = part.text}
                                          : ShareSegment{part.seek[0].start, part.seek[0].end, {}, part.text});
    return transcript;
}

void labelByAnalysis(Transcript& transcript, const SpeakerAnalysisSnapshot& analysis, bool shareNames) {
    std::map<Uuid, std::size_t> numbers;
    for (const auto& turn : analysis.turns)
        numbers.try_emplace(turn.speakerID, numbers.size() + 1);
    for (auto& segment : transcript.segments) {
        const auto speaker = SpeakerRules::mappedSpeaker(segment.start, segment.end, true, analysis.turns);
        if (!speaker || segment.speaker == unknownSpeaker)
            continue;
        const auto* slot = shareNames ? analysis.slot(*speaker) : nullptr;
        auto numbered = numberedSpeaker(numbers.at(*speaker));
        segment.speaker = slot && slot->name && !slot->personDeleted ? *slot->name : numbered;
        segment.numberedSpeaker = std::move(numbered);
    }
}

// A provider's own label may be a name, so it is never shared.
void labelByProvider(Transcript& transcript, const std::optional<ProviderSpeakerNamesSnapshot>& names) {
    const bool named = names && names->publication.scope().version() == transcript.version;
    std::map<std::string, std::size_t> numbers;
    for (const auto& [index, label] : transcript.labels) {
        const auto number = numbers.try_emplace(label.speakerNamespace, numbers.size() + 1).first->second;
        const auto* alias = named ? names->alias({names->publication.scope(), label.origin, label.raw}) : nullptr;
        auto& segment = transcript.segments[index];
        segment.numberedSpeaker = numberedSpeaker(number);
        segment.speaker = alias && !alias->personDeleted ? alias->name : *segment.numberedSpeaker;
    }
}

void addTranscript(ShareRecording& recording, const LocalLibrary& library, const SQLiteRow& row, bool shareNames) {
    const auto id = row.get<Uuid>("id");
    const auto fingerprint = row.get<std::string>("fingerprint");
    auto transcript = postTranscript(library.database(), id, fingerprint);
    if (!transcript)
        transcript = liveTranscript(library.database(), id);
    if (!transcript)
        return;

    const auto analysis = library.database().read([&](SQLiteDatabase& db) {
        return outcomeOf([&] { return SpeakerRunRows::published(db, id); }).value_or(std::nullopt);
    });
    // From the chunks decoded already, where all of them were: decoding them again would hold the library.
    const auto readNames = [&] {
        const ProviderSpeakerNamesStore names(library);
        return transcript->chunks ? names.snapshot(id, std::move(*transcript->chunks), transcript->version)
                                  : names.snapshot(id);
    };
    if (analysis && analysis->state == SpeakerRunState::complete && analysis->token.source.fingerprint == fingerprint)
        labelByAnalysis(*transcript, *analysis, shareNames);
    else if (!transcript->labels.empty())
        labelByProvider(*transcript, shareNames ? outcomeOf(readNames).value_or(std::nullopt) : std::nullopt);
    // What no label named is shared the same without names.
    for (auto& segment : transcript->segments)
        if (!segment.numberedSpeaker)
            segment.numberedSpeaker = segment.speaker;
    recording.transcriptSource = transcript->source;
    recording.transcriptVersion = transcript->version;
    recording.segments = std::move(transcript->segments);
}

void addSummary(ShareRecording& recording, SQLiteDatabase& db, const Uuid& id) {
    const auto job = outcomeOf([&] { return SummaryJobRows::published(db, id); }).value_or(std::nullopt);
    if (!job)
        return;
    recording.summaryState = SummarySourceRows::isStale(db, job->manifest) ? "stale" : "published";
    for (const auto& fact : job->facts()) {
        ShareSummaryItem item{std::string(rawValue(fact.kind)), fact.text, fact.owner, fact.date};
        if (fact.kind == SummaryItemKind::todo)
            item.done = job->done.contains(fact.id);
        for (const auto& [unit, quote] : fact.references) {
            const auto seek = job->manifest.seekOf(unit, quote);
            item.references.push_back({quote, seek ? std::optional(seek->start) : std::nullopt});
        }
        recording.summary.push_back(std::move(item));
    }
}

ShareRecording heading(const SQLiteRow& row) {
    const auto context = RecordingAgentContext::of(row);
    const auto rate = row.get<double>("sample_rate");
    ShareRecording recording{.id = sharedID(row.get<Uuid>("id")),
                             .kind = std::string(rawValue(context.kind)),
                             .title = row.get<std::string>("title"),
                             .recordedAt = row.get<Date>("created_at"),
                             .timeSource = row["capture_status"].isNull() ? "import" : "capture",
                             .projectID = context.projectID.transform(sharedID),
                             .duration = rate > 0 ? row.get<double>("frames") / rate : 0};
    if (context.kind == RecordingKind::note && context.intent)
        recording.intent = rawValue(*context.intent);
    return recording;
}

void fillRecording(ShareRecording& recording, const SQLiteRow& row, const LocalLibrary& library, bool shareNames) {
    addTranscript(recording, library, row, shareNames);
    library.database().read([&](SQLiteDatabase& db) { addSummary(recording, db, row.get<Uuid>("id")); });
}

// What fillRecording() filled in, taken out of the recording, which keeps its heading.
ShareRecording takeFilling(ShareRecording& recording) {
    ShareRecording filled;
    filled.transcriptSource = std::exchange(recording.transcriptSource, std::nullopt);
    filled.transcriptVersion = std::exchange(recording.transcriptVersion, std::nullopt);
    filled.summaryState = std::exchange(recording.summaryState, std::nullopt);
    filled.segments = std::exchange(recording.segments, {});
    filled.summary = std::exchange(recording.summary, {});
    return filled;
}

// Raised whenever the same stored values come to be shared as other rows, or the digest is made otherwise.
constexpr std::int64_t inputsVersion = 2;

// Every row of the library that a recording's shared rows are made of, and some more, each query with the recording's
// id as ?1: its transcripts of both kinds, its speakers and their people, the names given to a provider's labels, and
// its summaries. The revision of the catalogue of people is read besides.
constexpr std::string_view recordingInputs[] = {
    "SELECT * FROM recordings WHERE id=?1",
    "SELECT * FROM audio_assets WHERE recording_id=?1 ORDER BY rowid",
    "SELECT id,fingerprint,status,revision,created_at FROM post_jobs WHERE recording_id=?1 ORDER BY id",
    "SELECT * FROM post_chunks WHERE job_id=(SELECT id FROM post_jobs WHERE recording_id=?1 AND status='complete' "
    "ORDER BY created_at DESC,id DESC LIMIT 1) ORDER BY start_frame,id",
    "SELECT * FROM realtime_jobs WHERE session_id=?1 ORDER BY id",
    "SELECT s.* FROM realtime_sentences s JOIN realtime_jobs j ON j.id=s.job_id WHERE j.session_id=?1 "
    "AND j.phase='complete' ORDER BY s.job_id,s.sentence_id,s.version",
    "SELECT m.* FROM realtime_seek_seals m JOIN realtime_jobs j ON j.id=m.job_id WHERE j.session_id=?1 "
    "ORDER BY m.job_id",
    "SELECT m.* FROM realtime_seek_maps m JOIN realtime_jobs j ON j.id=m.job_id WHERE j.session_id=?1 ORDER BY "
    "m.job_id",
    "SELECT * FROM speaker_heads WHERE recording_id=?1",
    "SELECT * FROM speaker_runs WHERE recording_id=?1 ORDER BY id",
    "SELECT t.* FROM speaker_turns t JOIN speaker_heads h ON h.published_run=t.run_id WHERE h.recording_id=?1 "
    "ORDER BY t.id",
    "SELECT s.*,p.* FROM speaker_slots s JOIN speaker_heads h ON h.published_run=s.run_id "
    "LEFT JOIN speaker_people p ON p.id=s.person_id WHERE h.recording_id=?1 ORDER BY s.id",
    "SELECT c.*,p.* FROM speaker_candidates c JOIN speaker_heads h ON h.published_run=c.run_id "
    "LEFT JOIN speaker_people p ON p.id=c.person_id WHERE h.recording_id=?1 ORDER BY c.slot_id",
    "SELECT n.*,p.* FROM provider_speaker_names n LEFT JOIN speaker_people p ON p.id=n.person_id "
    "WHERE n.recording_id=?1 ORDER BY n.rowid",
    "SELECT * FROM summary_jobs WHERE recording_id=?1 ORDER BY id",
    "SELECT s.* FROM summary_stages s JOIN summary_jobs j ON j.id=s.job_id WHERE j.recording_id=?1 "
    "AND j.status='complete' ORDER BY s.job_id,s.position,s.stage_id",
    "SELECT t.* FROM summary_todos t JOIN summary_jobs j ON j.id=t.job_id WHERE j.recording_id=?1 "
    "ORDER BY t.job_id,t.fact_id",
};

// Digests all that a recording is shared from: where that is the digest of the rows that the store holds, they are
// those that filling it in would give. Reading it costs a fraction of decoding what it names. Its statements are kept
// for the next recording, and used only under the database's lock.
class RecordingInputs {
public:
    explicit RecordingInputs(const LocalLibrary& library) : library_(library) {}
    // The connection is for one thread at a time, also to finalize a statement.
    ~RecordingInputs() {
        library_.database().read([&](SQLiteDatabase&) { statements_.clear(); });
    }
    RecordingInputs(const RecordingInputs&) = delete;
    RecordingInputs& operator=(const RecordingInputs&) = delete;

    // What it is made from with speakers' names shared as `shareNames` says, and the other way.
    struct Digests {
        std::string inputs;
        std::string withNamesTurned;
    };

    Digests of(const ShareRecording& recording, const SQLiteRow& row, bool shareNames, bool projectListed) {
        const auto rows = rowsDigest(row);
        const auto digestOf = [&](bool names) {
            return SQLiteRowsDigest().add({inputsVersion, names, projectListed, recording.id, rows}).finishHex();
        };
        return {digestOf(shareNames), digestOf(!shareNames)};
    }

private:
    std::string rowsDigest(const SQLiteRow& row) {
        SQLiteRowsDigest digest;
        digest.add(row.values());
        // Read under the lock, and digested after it.
        const auto read = library_.database().read([&](SQLiteDatabase& db) {
            if (statements_.empty()) {
                statements_.push_back(db.statement("SELECT revision FROM speaker_catalog WHERE ?1 IS NOT NULL"));
                for (const auto sql : recordingInputs)
                    statements_.push_back(db.statement(sql));
            }
            std::vector<std::vector<SQLiteRow>> read;
            for (auto& statement : statements_) {
                statement.bind({row.get<Uuid>("id")});
                auto& rows = read.emplace_back();
                while (statement.step())
                    rows.push_back(statement.row());
            }
            return read;
        });
        for (const auto& rows : read) {
            digest.addCount(rows.size());
            for (const auto& each : rows)
                digest.add(each.values());
        }
        return digest.finishHex();
    }

    const LocalLibrary& library_;
    std::vector<SQLiteStatement> statements_;
};

} // namespace

// The threads read what each recording is made from, in order, and fill in those that the store does not hold so, the
// lowest first from the one awaited last, and never more than `filledAhead` past it: the writer gives back each once it
// is written, so that a publication holds a few transcripts at a time however large the library, and those that it
// went past without awaiting them are left until it comes back to them. One that the store holds so is only filled in
// when it is awaited, or once all of them are to be. The first failure ends them all.
struct AgentShareSnapshotFill::State {
    enum class Progress { pending, known, wanted, filling, filled };

    std::vector<SQLiteRow> rows;
    const LocalLibrary* library = nullptr;
    bool shareNames = false;
    std::set<std::string> listedProjects;
    std::map<std::string, std::string> stored;
    // Those changed since the store was written; absent where any may have.
    std::optional<std::set<Uuid>> changedSince;
    std::optional<RecordingInputs> reader;
    std::stop_token stop;

    // Those whose inputs are to be read, by their index: what the library has not changed since the store was written
    // is as the store holds it, and known before any thread starts.
    std::vector<std::size_t> unread;
    std::mutex mutex;
    std::condition_variable changed;
    // The rest under the mutex.
    std::size_t nextUnread = 0;
    std::size_t awaited = 0;
    bool fillingAll = false;
    bool ending = false;
    std::vector<Progress> progress;
    // Those for the threads to fill in, by their index: those wanted, and while all are, those known.
    std::set<std::size_t> fillable;
    std::vector<std::string> inputs;
    std::vector<std::string> inputsWithNamesTurned;
    // What earlier publications of this run kept of the speakers' names that they wrote over.
    const SpokenNames* spokenNames = nullptr;
    std::exception_ptr failure;
    std::vector<std::jthread> threads;

    // Before any thread starts.
    void takeUnchanged(const std::vector<ShareRecording>& recordings) {
        for (std::size_t index = 0; index < rows.size(); ++index) {
            const auto found = stored.find(recordings[index].id);
            if (found != stored.end() && changedSince && !changedSince->contains(rows[index].get<Uuid>("id"))) {
                inputs[index] = found->second;
                progress[index] = Progress::known;
            } else {
                unread.push_back(index);
            }
        }
    }

    struct Task {
        std::size_t index = 0;
        bool fill = false;
    };

    void work(std::vector<ShareRecording>& recordings) {
        while (const auto task = next())
            guarded([&] {
                if (task->fill)
                    fillNow(recordings, task->index);
                else
                    readInputs(recordings, task->index);
            });
    }

    // What a thread does next: filling in comes first, where it is near enough to the writer, and reading what the
    // rest are made from otherwise. Nothing once the filling has ended.
    std::optional<Task> next() {
        std::unique_lock lock(mutex);
        std::optional<Task> task;
        changed.wait(lock, [&] {
            if (ending)
                return true;
            if (const auto found = fillable.lower_bound(awaited);
                found != fillable.end() && *found < awaited + filledAhead) {
                task = Task{*found, true};
                progress[task->index] = Progress::filling;
                fillable.erase(found);
                return true;
            }
            if (nextUnread < unread.size()) {
                task = Task{unread[nextUnread++], false};
                return true;
            }
            return false;
        });
        return task;
    }

    void readInputs(const std::vector<ShareRecording>& recordings, std::size_t index) {
        throwIfCancelled(stop);
        const auto& recording = recordings[index];
        const auto found = stored.find(recording.id);
        const auto read = outcomeOf([&] {
            return reader->of(recording, rows[index], shareNames,
                              recording.projectID && listedProjects.contains(*recording.projectID));
        });
        const bool known = read && found != stored.end() &&
                           (found->second == read->inputs || spokenInPlace(recording.id, *read, found->second));
        {
            const std::scoped_lock lock(mutex);
            inputs[index] = read ? read->inputs : "";
            inputsWithNamesTurned[index] = read ? read->withNamesTurned : "";
            progress[index] = known ? Progress::known : Progress::wanted;
            if (!known || fillingAll)
                fillable.insert(index);
        }
        changed.notify_all();
    }

    // Whether the store holds the recording made from the same rows of the library with speakers' names shared the
    // other way, so that the update writes its speakers in place without it being read (ShareStoreContent): without
    // names, always; with them, where they were kept.
    bool spokenInPlace(const std::string& id, const RecordingInputs::Digests& read, const std::string& held) const {
        return held == read.withNamesTurned && (!shareNames || (spokenNames && spokenNames->of(id, read.inputs)));
    }

    // Those that are known are filled in as well, the next ones first: also those given back, for a writer that goes
    // through all of them again.
    void fillAll() {
        {
            const std::scoped_lock lock(mutex);
            fillingAll = true;
            for (std::size_t index = 0; index < progress.size(); ++index)
                if (progress[index] == Progress::known)
                    fillable.insert(index);
        }
        changed.notify_all();
    }

    void fillNow(std::vector<ShareRecording>& recordings, std::size_t index) {
        throwIfCancelled(stop);
        fillRecording(recordings[index], rows[index], *library, shareNames);
        {
            const std::scoped_lock lock(mutex);
            progress[index] = Progress::filled;
        }
        changed.notify_all();
    }

    // Waits until what the recording is made from is read. Whether it is for the caller to fill in: not once the
    // filling is given up, when no thread may ever read it.
    bool claim(std::size_t index) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return progress[index] != Progress::pending || failure || ending; });
        throwIfEnded(lock);
        if (progress[index] != Progress::known && progress[index] != Progress::wanted)
            return false;
        progress[index] = Progress::filling;
        fillable.erase(index);
        return true;
    }

    const std::string& awaitInputs(std::size_t index, bool namesTurned = false) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return progress[index] != Progress::pending || failure || ending; });
        if (progress[index] == Progress::pending)
            throwIfEnded(lock);
        return namesTurned ? inputsWithNamesTurned[index] : inputs[index];
    }

    void await(std::vector<ShareRecording>& recordings, std::size_t index) {
        {
            const std::scoped_lock lock(mutex);
            awaited = index;
        }
        changed.notify_all();
        if (claim(index))
            guarded([&] { fillNow(recordings, index); }, true);
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return progress[index] == Progress::filled || failure || ending; });
        if (progress[index] != Progress::filled)
            throwIfEnded(lock);
    }

    // What a filled-in recording holds goes, outside the lock; awaited again, it is filled in again.
    void giveBack(std::vector<ShareRecording>& recordings, std::size_t index) {
        ShareRecording filled;
        {
            const std::scoped_lock lock(mutex);
            if (progress[index] != Progress::filled)
                return;
            progress[index] = Progress::known;
            filled = takeFilling(recordings[index]);
        }
    }

    // The failure that ended the filling, or a cancellation where it was given up.
    void throwIfEnded(const std::unique_lock<std::mutex>&) const {
        if (failure)
            std::rethrow_exception(failure);
        if (ending)
            throw Cancelled();
    }

    template <class Body>
    void guarded(const Body& body, bool rethrow = false) {
        try {
            body();
        } catch (...) {
            {
                const std::scoped_lock lock(mutex);
                failure = failure ? failure : std::current_exception();
                ending = true;
            }
            changed.notify_all();
            if (rethrow)
                throw;
        }
    }

    // Those that wait for a recording that no thread will now read are woken too.
    void stopThreads() {
        {
            const std::scoped_lock lock(mutex);
            ending = true;
        }
        changed.notify_all();
        threads.clear();
    }
};

AgentShareSnapshotFill::AgentShareSnapshotFill() : state_(std::make_unique<State>()) {}

AgentShareSnapshotFill::~AgentShareSnapshotFill() {
    state_->stopThreads();
    // The transcripts were decoded on threads of their own, whose heaps would otherwise keep the pages that they
    // held: a publication beside a large library frees hundreds of megabytes.
    state_.reset();
    snapshot_ = {};
    returnFreedMemoryInBackground();
}

std::unique_ptr<AgentShareSnapshotFill> AgentShareSnapshotFill::begin(const LocalLibrary& library,
                                                                      const std::stop_token& stop, StoredInputs stored,
                                                                      const SpokenNames* spokenNames) {
    const AgentShareLibrary sharing(library);
    // What changed is read with the rest of the headings, so that whatever changes after them is named past `now`.
    struct Headings {
        ShareChangeLog::Since changes;
        AgentShareSettings settings;
        std::vector<SQLiteRow> rows;
        std::vector<LibraryProject> projects;
    };
    auto headings = library.database().read([&](SQLiteDatabase& db) {
        Headings read{ShareChangeLog::since(db, ShareChangeLog::Mark::parse(stored.libraryChange))};
        read.settings = sharing.settings();
        if (read.settings.enabled) {
            read.rows = sharing.sharedRows(read.settings);
            read.projects = sharing.projects();
        }
        return read;
    });
    const auto& settings = headings.settings;
    if (!settings.enabled)
        return nullptr;
    std::unique_ptr<AgentShareSnapshotFill> fill(new AgentShareSnapshotFill());
    auto& snapshot = fill->snapshot_;
    snapshot = {.shareNames = settings.shareNames,
                .logQueries = settings.logQueries,
                .shareAudio = settings.shareAudio,
                .liveAllowed = settings.allowsLive(true),
                .libraryChange = headings.changes.now.text()};
    auto& state = *fill->state_;
    state.rows = std::move(headings.rows);
    state.changedSince = std::move(headings.changes.recordings);
    for (const auto& row : state.rows)
        snapshot.recordings.push_back(heading(row));
    // A project that only holds a shared recording gives its name, but not its folders.
    for (const auto& project : headings.projects) {
        const auto id = sharedID(project.id);
        if (project.shared.value_or(settings.scope == AgentShareScope::all))
            snapshot.projects.push_back({id, project.name, project.paths});
        else if (std::ranges::any_of(snapshot.recordings, [&](const auto& each) { return each.projectID == id; }))
            snapshot.projects.push_back({id, project.name});
    }

    state.library = &library;
    state.shareNames = settings.shareNames;
    for (const auto& project : snapshot.projects)
        state.listedProjects.insert(project.id);
    state.stored = std::move(stored.recordings);
    state.reader.emplace(library);
    state.stop = stop;
    state.progress.assign(state.rows.size(), State::Progress::pending);
    state.inputs.assign(state.rows.size(), "");
    state.inputsWithNamesTurned.assign(state.rows.size(), "");
    state.spokenNames = spokenNames;
    state.takeUnchanged(snapshot.recordings);
    if (!state.unread.empty())
        fill->startThreads();
    return fill;
}

void AgentShareSnapshotFill::startThreads() {
    constexpr std::size_t mostThreads = 8;
    auto& state = *state_;
    const auto threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, mostThreads);
    for (std::size_t count = 0; count < std::min(threads, state.rows.size()); ++count)
        state.threads.emplace_back([&state, &recordings = snapshot_.recordings] { state.work(recordings); });
}

void AgentShareSnapshotFill::await(std::size_t index) {
    state_->await(snapshot_.recordings, index);
}

void AgentShareSnapshotFill::giveBack(std::size_t index) {
    state_->giveBack(snapshot_.recordings, index);
}

const std::string& AgentShareSnapshotFill::inputs(std::size_t index) {
    return state_->awaitInputs(index);
}

const std::string& AgentShareSnapshotFill::inputsWithNamesTurned(std::size_t index) {
    return state_->awaitInputs(index, true);
}

void AgentShareSnapshotFill::fillAll() {
    state_->fillAll();
    if (state_->threads.empty())
        startThreads();
}

ShareSnapshot AgentShareSnapshotFill::finish() {
    fillAll();
    for (std::size_t index = 0; index < snapshot_.recordings.size(); ++index)
        await(index);
    state_->stopThreads();
    return std::move(snapshot_);
}

std::optional<ShareSnapshot> agentShareSnapshot(const LocalLibrary& library, const std::stop_token& stop) {
    const auto fill = AgentShareSnapshotFill::begin(library, stop);
    if (!fill)
        return std::nullopt;
    return fill->finish();
}

} // namespace orvane
