#include "local/sharing/AgentShareSnapshot.h"

#include "base/Json.h"
#include "base/Task.h"
#include "base/Text.h"
#include "core/post/GeminiPostProtocol.h"
#include "core/speakers/SoloSpeech.h"
#include "local/library/LocalLibrary.h"
#include "local/post/ProviderSpeakerNamesStore.h"
#include "local/sharing/AgentShareLibrary.h"
#include "local/speakers/SpeakerRunRows.h"
#include "local/summary/SummaryJobRows.h"
#include "local/summary/SummarySourceRows.h"
#include "platform/database/DatabaseQueue.h"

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
    auto transcript = database.read([&](SQLiteDatabase& db) -> std::optional<Transcript> {
        const auto job = db.firstRow("SELECT id,revision,fingerprint FROM post_jobs WHERE recording_id=? AND "
                                     "status='complete' ORDER BY created_at DESC,id DESC LIMIT 1",
                                     {id});
        if (!job || job->find<std::string>("fingerprint") != fingerprint)
            return std::nullopt;
        results = db.column<std::string>("SELECT result FROM post_chunks WHERE job_id=? AND state='complete' "
                                         "AND length(result)<=? ORDER BY start_frame",
                                         {(*job)["id"], chunkByteLimit});
        return Transcript{"post",
                          fmt::format("{}/{}", job->get<std::string>("id"), job->get<std::int64_t>("revision"))};
    });
    for (const auto& result : results)
        if (const auto chunk = outcomeOf([&] { return decodeJson<PostChunkText>(result); }))
            appendChunk(*transcript, *chunk);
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
        segment.speaker =
            slot && slot->name && !slot->personDeleted ? *slot->name : numberedSpeaker(numbers.at(*speaker));
    }
}

// A provider's own label may be a name, so it is never shared.
void labelByProvider(Transcript& transcript, const std::optional<ProviderSpeakerNamesSnapshot>& names) {
    const bool named = names && names->publication.scope().version() == transcript.version;
    std::map<std::string, std::size_t> numbers;
    for (const auto& [index, label] : transcript.labels) {
        const auto number = numbers.try_emplace(label.speakerNamespace, numbers.size() + 1).first->second;
        const auto* alias = named ? names->alias({names->publication.scope(), label.origin, label.raw}) : nullptr;
        transcript.segments[index].speaker = alias && !alias->personDeleted ? alias->name : numberedSpeaker(number);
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
    const auto readNames = [&] { return ProviderSpeakerNamesStore(library).snapshot(id); };
    if (analysis && analysis->state == SpeakerRunState::complete && analysis->token.source.fingerprint == fingerprint)
        labelByAnalysis(*transcript, *analysis, shareNames);
    else if (!transcript->labels.empty())
        labelByProvider(*transcript, shareNames ? outcomeOf(readNames).value_or(std::nullopt) : std::nullopt);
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

} // namespace

// The threads take the recordings in order. The first failure ends them all.
struct AgentShareSnapshotFill::State {
    std::vector<SQLiteRow> rows;
    const LocalLibrary* library = nullptr;
    bool shareNames = false;
    std::stop_token stop;

    std::atomic<std::size_t> next = 0;
    std::atomic<bool> ending = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> filled;
    std::exception_ptr failure;
    std::vector<std::jthread> threads;

    void fill(std::vector<ShareRecording>& recordings) {
        for (std::size_t index; !ending && (index = next++) < rows.size();) {
            try {
                throwIfCancelled(stop);
                fillRecording(recordings[index], rows[index], *library, shareNames);
                const std::scoped_lock lock(mutex);
                filled[index] = true;
            } catch (...) {
                const std::scoped_lock lock(mutex);
                failure = failure ? failure : std::current_exception();
                ending = true;
            }
            changed.notify_all();
        }
    }

    void await(std::size_t index) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return filled[index] || failure; });
        if (failure)
            std::rethrow_exception(failure);
    }

    void stopThreads() {
        ending = true;
        threads.clear();
    }
};

AgentShareSnapshotFill::AgentShareSnapshotFill() : state_(std::make_unique<State>()) {}

AgentShareSnapshotFill::~AgentShareSnapshotFill() {
    state_->stopThreads();
}

std::unique_ptr<AgentShareSnapshotFill> AgentShareSnapshotFill::begin(const LocalLibrary& library,
                                                                      const std::stop_token& stop) {
    constexpr std::size_t mostThreads = 8;
    const AgentShareLibrary sharing(library);
    const auto settings = sharing.settings();
    if (!settings.enabled)
        return nullptr;
    std::unique_ptr<AgentShareSnapshotFill> fill(new AgentShareSnapshotFill());
    auto& snapshot = fill->snapshot_;
    snapshot = {.shareNames = settings.shareNames,
                .logQueries = settings.logQueries,
                .shareAudio = settings.shareAudio,
                .liveAllowed = settings.allowsLive(true)};
    auto& state = *fill->state_;
    state.rows = sharing.sharedRows(settings);
    for (const auto& row : state.rows)
        snapshot.recordings.push_back(heading(row));
    // A project that only holds a shared recording gives its name, but not its folders.
    for (const auto& project : sharing.projects()) {
        const auto id = sharedID(project.id);
        if (project.shared.value_or(settings.scope == AgentShareScope::all))
            snapshot.projects.push_back({id, project.name, project.paths});
        else if (std::ranges::any_of(snapshot.recordings, [&](const auto& each) { return each.projectID == id; }))
            snapshot.projects.push_back({id, project.name});
    }

    state.library = &library;
    state.shareNames = settings.shareNames;
    state.stop = stop;
    state.filled.assign(state.rows.size(), false);
    const auto threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, mostThreads);
    for (std::size_t count = 0; count < std::min(threads, state.rows.size()); ++count)
        state.threads.emplace_back([&state, &recordings = snapshot.recordings] { state.fill(recordings); });
    return fill;
}

void AgentShareSnapshotFill::await(std::size_t index) {
    state_->await(index);
}

ShareSnapshot AgentShareSnapshotFill::finish() {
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
