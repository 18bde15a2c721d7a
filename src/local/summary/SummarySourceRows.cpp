/*
 * Builds the source of a summary from a recording's stored transcript, and finds out whether an
 * earlier source still holds. transcript() reads the parts of a post or live job; manifestOf() may
 * join them with line breaks, cuts them to a scope in bytes and makes the manifest. preview() and
 * textScope() count over the same joined text as a new manifest, so a range chosen on a preview
 * lands on the right bytes. Staleness is found by building the manifest again and comparing it
 * with the frozen one.
 */
#include "local/summary/SummarySourceRows.h"

#include "base/Json.h"
#include "base/Task.h"
#include "base/Text.h"
#include "core/live/RealtimeSeekCalibration.h"
#include "core/post/PostChunkText.h"
#include "core/summary/SummaryJoins.h"
#include "local/library/RecordingRows.h"
#include "local/live/RealtimeDocuments.h"

#include <fmt/format.h>

namespace orvane::SummarySourceRows {

namespace {

using enum SummaryError;

constexpr std::size_t bindingByteLimit = 1024;
constexpr std::size_t sentenceByteLimit = 2 << 20;
constexpr std::size_t chunkByteLimit = 6 << 20;
constexpr std::size_t partLimit = 1024;
constexpr std::size_t previewByteLimit = 2048;

template <class T>
T decodeWithin(const std::string& bytes, std::size_t limit) {
    require(bytes.size() <= limit, invalidSource);
    return decodeJson<T>(bytes);
}

// Both the id and the revision take part, so a newer job and a change to the same job each give a
// different version.
std::string versionOf(const SQLiteRow& job) {
    return fmt::format("{}/{}", job.get<std::string>("id"), job.get<std::int64_t>("revision"));
}

// Finds the place of each sentence in the full text by searching on from the end of the last
// match, which gives a repeated sentence its own place. In "Yes. Yes." the first is found at 0 to
// 4; the second is searched for from 4 and found at 5 to 9.
SummarySourcePart partOf(const PostChunkText& chunk) {
    const auto& origin = chunk.origin;
    SummarySourcePart part{fmt::format("{}/{}/{}", origin.jobID, origin.chunkID, origin.attemptID), chunk.fullText};
    std::size_t position = 0;
    for (const auto& sentence : chunk.sentences) {
        const auto found = part.text.find(sentence.text, position);
        // An empty text would match at any place, and a sentence that is not found has none.
        // Neither moves the position, so the sentences after it can still be found.
        if (sentence.text.empty() || found == std::string::npos)
            continue;
        // Moves on even when the sentence has no times to seek to, so that a later sentence with
        // the same words does not take its place.
        position = found + sentence.text.size();
        if (sentence.canSeek())
            part.seek.push_back({sentence.text, *sentence.start, *sentence.end, found, position});
    }
    return part;
}

void readPost(SQLiteDatabase& db, SummaryManifest::Source& source) {
    const auto job =
        db.firstRow("SELECT id,revision,fingerprint FROM post_jobs WHERE recording_id=? AND status='complete' "
                    "ORDER BY created_at DESC,id DESC LIMIT 1",
                    {source.recordingID});
    // Only the newest complete job is considered. When it was made from other audio the source is
    // refused, without falling back to an older job.
    require(job && job->find<std::string>("fingerprint") == source.audioFingerprint, invalidSource);
    source.version = versionOf(*job);
    for (const auto& result : db.column<std::string>(
             "SELECT result FROM post_chunks WHERE job_id=? AND state='complete' ORDER BY start_frame", {(*job)["id"]}))
        source.parts.push_back(partOf(decodeWithin<PostChunkText>(result, chunkByteLimit)));
}

void readLive(SQLiteDatabase& db, SummaryManifest::Source& source, const AudioMetadata& audio) {
    const auto job =
        db.firstRow("SELECT id,revision,binding FROM realtime_jobs WHERE session_id=? AND phase='complete' "
                    "AND gap IS NULL AND binding IS NOT NULL ORDER BY created_at DESC,id DESC LIMIT 1",
                    {source.recordingID});
    require(job && job->find<Uuid>("id"), invalidSource);
    const auto binding = decodeWithin<RealtimeSourceBinding>(job->get<std::string>("binding"), bindingByteLimit);
    // The binding must name this recording and match both the fingerprint and the metadata of its
    // present audio.
    require(binding.recordingID == source.recordingID && binding.fingerprint == source.audioFingerprint &&
                binding.metadata == audio,
            invalidSource);
    const auto document = realtimeDocument(db, job->get<Uuid>("id"));
    // The id of the seek map belongs to the version, so a different map counts as a change even at
    // the same job revision.
    source.version = versionOf(*job) + (document.seekMap ? "/" + document.seekMap->id.string() : "");

    // With a single MAX(), SQLite takes the bare payload column from the row that holds the
    // maximum. A sentence stored at versions 1 and 3 thus gives one row, with the payload of
    // version 3.
    for (const auto& row : db.rows("SELECT payload,MAX(version) AS version FROM realtime_sentences WHERE job_id=? "
                                   "GROUP BY sentence_id ORDER BY sentence_id",
                                   {(*job)["id"]})) {
        const auto sentence = decodeWithin<RealtimeSentence>(row.get<std::string>("payload"), sentenceByteLimit);
        // One sentence that is not final refuses the whole transcript.
        require(sentence.isFinal, invalidSource);
        source.parts.push_back({fmt::format("{}/{}", sentence.id(), row.get<std::int64_t>("version")), sentence.text});
        // Each live sentence is a part of its own, so its seek range covers the text from 0 to its
        // full length.
        if (const auto range = RealtimeSeekCalibration::resolve(sentence, document))
            source.parts.back().seek = {{sentence.text, range->start, range->end, 0, std::ssize(sentence.text)}};
    }
}

// The parts as the window shows them, each beginning a line of its own: a part that ran into the next one ends with a
// line break. Its sentences keep their places, and so does every byte of the part's own text.
SummaryManifest::Source joined(SummaryManifest::Source source) {
    std::vector<std::string_view> texts;
    for (const auto& part : source.parts)
        texts.push_back(part.text);
    // Worked out for all parts before any text grows: `texts` holds views into the parts, and
    // appending may move the bytes that they point to.
    const auto breaks = SummaryJoins::lineBreaksAfter(texts);
    for (std::size_t index = 0; index < breaks.size(); ++index)
        if (breaks[index])
            source.parts[index].text += SummaryJoins::lineBreak;
    return source;
}

// The bytes [start, end) of `part`, with the sentences that lie wholly in them.
SummarySourcePart cut(const SummarySourcePart& part, std::int64_t start, std::int64_t end) {
    SummarySourcePart piece{part.origin, {part.text.begin() + start, part.text.begin() + end}, {}, start};
    // A scope that begins or ends inside a multi-byte character would leave broken UTF-8, and is
    // refused here.
    require(text::isValidUtf8(piece.text), invalidSource);
    for (const auto& seek : part.seek)
        if (seek.byteStart >= start && seek.byteEnd <= end)
            piece.seek.push_back({seek.text, seek.start, seek.end, *seek.byteStart - start, *seek.byteEnd - start});
    return piece;
}

} // namespace

SummaryManifest::Source transcript(SQLiteDatabase& db, const Uuid& recordingID, SummarySourceKind kind) {
    // A recording in the trash, or one without an audio asset, gives no row and so has no source.
    const auto audio = db.firstRow("SELECT a.* FROM recordings r JOIN audio_assets a ON a.recording_id=r.id "
                                   "WHERE r.id=? AND r.deleted_at IS NULL",
                                   {recordingID});
    require(audio.has_value(), invalidSource);
    SummaryManifest::Source source{recordingID, kind, {}, audio->get<std::string>("fingerprint")};
    if (kind == SummarySourceKind::post)
        readPost(db, source);
    else
        readLive(db, source, RecordingRows::metadata(*audio));
    return source;
}

namespace {

// Summaries made by earlier builds froze the parts glued together, as `transcript` gives them.
enum class Joins { lineBreaks, glued };

SummaryManifest manifestOf(SQLiteDatabase& db, const Uuid& recordingID, SummarySourceKind kind,
                           const std::optional<SummaryScope>& scope, Joins joins) {
    require(!scope || (scope->start >= 0 && scope->start < scope->end &&
                       scope->end - scope->start <= SummaryManifest::maximumSourceBytes),
            scopeRequired);
    auto source = transcript(db, recordingID, kind);
    if (joins == Joins::lineBreaks)
        source = joined(std::move(source));
    // No scope becomes a range that no text reaches the end of, so the loop below serves both
    // cases and keeps each part that is not empty.
    const auto range = scope.value_or(SummaryScope{0, INT64_MAX});
    std::int64_t offset = 0;
    // Taking the old parts out leaves the list empty, so the pieces can be added to it during the
    // loop.
    for (const auto& part : std::exchange(source.parts, {})) {
        // `offset` is where the part begins in the whole text. For parts of 10, 20 and 30 bytes
        // and the scope 15 to 40, the first gives 15 to 10 and is dropped, the second gives its
        // bytes 5 to 20 and the third its bytes 0 to 10: 25 bytes in all.
        const auto start = std::max<std::int64_t>(range.start - offset, 0);
        const auto end = std::min(range.end - offset, std::ssize(part.text));
        if (start < end)
            source.parts.push_back(cut(part, start, end));
        offset += std::ssize(part.text);
    }
    // Counted after the cut, so a transcript of too many parts can still be used through a
    // narrower scope.
    require(source.parts.size() <= partLimit, scopeRequired);
    source.scope = scope;
    source.partsAlreadyApplied = scope.has_value();
    return SummaryManifest::make(source);
}

} // namespace

SummaryManifest manifest(SQLiteDatabase& db, const Uuid& recordingID, SummarySourceKind kind,
                         const std::optional<SummaryScope>& scope) {
    return manifestOf(db, recordingID, kind, scope, Joins::lineBreaks);
}

// Tries the form with line breaks first and the glued form only if that does not equal `frozen`.
// When neither does, the result is that of the first form: a manifest that differs, or the error
// met in building it. An error from the glued form is dropped.
SummaryManifest rebuilt(SQLiteDatabase& db, const SummaryManifest& frozen) {
    auto current = outcomeOf([&] { return manifest(db, frozen.recordingID, frozen.kind, frozen.scope); });
    if (current && *current == frozen)
        return std::move(*current);
    if (auto glued =
            outcomeOf([&] { return manifestOf(db, frozen.recordingID, frozen.kind, frozen.scope, Joins::glued); });
        glued && *glued == frozen)
        return std::move(*glued);
    return unwrap(std::move(current));
}

void verify(SQLiteDatabase& db, const SummaryManifest& frozen) {
    // conflict means that the transcript differs. When no manifest can be built at all, the error
    // of rebuilt() comes through instead.
    require(rebuilt(db, frozen) == frozen, conflict);
}

// A source that can no longer be built counts as stale, just like one that differs.
bool isStale(SQLiteDatabase& db, const SummaryManifest& frozen) {
    return !outcomeOf([&] { verify(db, frozen); });
}

SummarySourcePreview preview(SQLiteDatabase& db, const Uuid& recordingID, SummarySourceKind kind) {
    const auto source = joined(transcript(db, recordingID, kind));
    SummarySourcePreview result{recordingID, kind, source.version};
    // The beginning of the source: nothing after the first character that does not fit.
    bool full = false;
    for (const auto& part : source.parts) {
        // The counts cover the whole source, also after the text is full.
        result.byteCount += std::ssize(part.text);
        result.characterCount += static_cast<std::int64_t>(text::characterCount(part.text));
        if (full)
            continue;
        // With 2000 bytes taken, 48 are left for the next part. If less than the whole part fits,
        // `full` keeps a later, shorter part from being added behind the gap.
        const auto taken = text::prefixWithinBytes(part.text, previewByteLimit - result.text.size());
        result.text += taken;
        full = taken.size() < part.text.size();
    }
    require(result.characterCount > 0, invalidSource);
    return result;
}

SummaryScope textScope(SQLiteDatabase& db, const SummarySourcePreview& seen, SummaryTextRange range) {
    require(range.first >= 1 && range.last >= range.first, invalidScope);
    const auto source = joined(transcript(db, seen.recordingID, seen.kind));
    // Character numbers mean something only in the text that the user saw, so another version is
    // refused before counting.
    require(source.version == seen.version, conflict);
    SummaryScope scope;
    std::int64_t number = 0;
    for (const auto& part : source.parts)
        for (const auto character : text::characters(part.text)) {
            ++number;
            // The range counts from 1 and includes both ends. For characters of 1, 2 and 1 bytes
            // and the range 2 to 3, start becomes 1 and end 1+2+1 = 4.
            scope.start += number < range.first ? std::ssize(character) : 0;
            scope.end += number <= range.last ? std::ssize(character) : 0;
        }
    // After the loop `number` is the count of all characters, so a range that runs past the end is
    // refused, not shortened.
    require(range.last <= number, invalidScope);
    require(scope.end - scope.start <= SummaryManifest::maximumSourceBytes, scopeRequired);
    return scope;
}

} // namespace orvane::SummarySourceRows
