/*
 * Turns the journal of a capture into JSON and back, and checks its chunks against the timeline.
 * Decoding checks little beyond the fields themselves; validateLayout then checks the numbering,
 * ids and sizes of the chunks, and validateRawProvenance replays the source chunks over the spans
 * of the timeline. When the timeline must follow from the closed chunks alone, rebuildTimeline
 * feeds them through a new one and replaces the old.
 */
#include "core/capture/SourceArchiveManifest.h"

#include "base/Json.h"
#include "base/Numbers.h"
#include "core/library/RecordingTitle.h"

#include <algorithm>
#include <deque>
#include <ranges>

namespace orvane {

namespace {

using SourceCaptureMath::duration;

void requireSound(bool condition) {
    require(condition, CaptureStorageError::corruptJournal);
}

int versionOf(const SourceArchiveManifest& manifest) {
    // Decoding compares the stored version with this, so a journal with pages that calls itself
    // version 1 is refused, as is one of version 2 without any.
    return manifest.pages.empty() ? 1 : 2;
}

template <class T>
Json byKindName(const std::map<SourceTrackKind, T>& entries) {
    auto object = Json::object();
    for (const auto& [kind, entry] : entries)
        setField(object, rawValue(kind), entry);
    return object;
}

template <class T>
std::map<SourceTrackKind, T> byKind(const Json& json, std::string_view key) {
    std::map<SourceTrackKind, T> entries;
    for (auto& [name, entry] : field<std::map<std::string, T>>(json, key)) {
        const auto kind = fromRawValue<SourceTrackKind>(name);
        // A name that is no track kind makes the whole journal corrupt; it is not skipped.
        requireSound(kind.has_value());
        entries.emplace(*kind, std::move(entry));
    }
    return entries;
}

// The spans of one source in one epoch, which its chunks must fill in order.
struct SpanFilling {
    std::deque<const SourceCaptureSpan*> spans;
    std::int64_t matched = 0;

    // Matches a chunk with the front span, of which `matched` frames are already filled. A chunk
    // may not reach across two spans, and a span makes way for the next only when it is filled to
    // the last frame. Spans left over at the end are no error.
    void take(const SourceArchiveChunk& chunk) {
        requireSound(!spans.empty());
        const auto& span = *spans.front();
        requireSound(chunk.format == span.format && chunk.hostStart >= span.hostStart && chunk.frames >= 1 &&
                     chunk.frames <= span.frames - matched);
        const auto offset = chunk.hostStart - span.hostStart;
        const auto tolerance = SourceCaptureMath::frameTolerance(span.format);
        // After 96,000 matched frames at 48 kHz the next chunk must start 2,000,000,000 ns into
        // the span, give or take 20,834 ns.
        requireSound(std::abs(offset - duration(matched, span.format)) <= tolerance);
        // The start may be off by the tolerance, so the end is checked as well: it may pass the
        // end of the span by no more than that.
        requireSound(offset - duration(span.frames, span.format) + duration(chunk.frames, span.format) <= tolerance);
        // The recorded start has no slack, as it must follow from the same offset. An overflowing
        // sum gives no value, which cannot equal the start of a placed chunk.
        requireSound(checkedAdd(span.recordedStart, offset) == chunk.recordedStart);
        matched += chunk.frames;
        if (matched == span.frames) {
            spans.pop_front();
            matched = 0;
        }
    }
};

} // namespace

SourceTrackKind trackOf(CaptureSourceRole role) {
    return role == CaptureSourceRole::microphone ? SourceTrackKind::microphone : SourceTrackKind::system;
}

// Converts by way of the raw names, so the sources must be spelt alike in both enums.
std::optional<CaptureSourceRole> roleOf(SourceTrackKind kind) {
    return fromRawValue<CaptureSourceRole>(rawValue(kind));
}

// The mix takes the id of the session itself.
Uuid trackArtifactID(const Uuid& session, SourceTrackKind kind) {
    const auto role = roleOf(kind);
    return role ? sourceFinalID(session, *role) : session;
}

JournalText SourceArchiveManifest::encode(const SharedAppendText& unpagedChunks) const {
    // The chunks come first and all that can change between two states goes into the tail, so that
    // the growing text in the middle can be shared and is not encoded again.
    JournalText text{.head = R"({"chunks":[)", .chunks = unpagedChunks, .tail = "]"};
    auto& bytes = text.tail;
    const auto add = [&](std::string_view key, const auto& value) {
        // The leading comma is right even for the first field, because the list of chunks stands
        // before it.
        bytes += fmt::format(R"(,"{}":{})", key, encodeJson(value));
    };
    add("version", versionOf(*this));
    if (!pages.empty())
        add("pages", pages);
    if (revision)
        add("revision", *revision);
    add("id", id);
    add("title", title);
    add("createdAt", createdAt);
    add("timeline", timeline);
    add("pending", byKindName(pending));
    add("finals", byKindName(finals));
    add("unmapped", unmapped);
    bytes += '}';
    return text;
}

SourceArchiveManifest SourceArchiveManifest::decode(std::string_view bytes) {
    const auto json = parseJson(bytes);
    SourceArchiveManifest manifest{
        .id = field<Uuid>(json, "id"),
        .title = RecordingTitle(field<std::string>(json, "title")).value(),
        .createdAt = field<Date>(json, "createdAt"),
        .timeline = field<SourceCaptureTimeline>(json, "timeline"),
        .chunks = field<std::vector<SourceArchiveChunk>>(json, "chunks"),
        .pending = byKind<SourceArchiveChunk>(json, "pending"),
        .finals = byKind<SourceAudioAsset>(json, "finals"),
        .unmapped = field<bool>(json, "unmapped"),
        .pages = field<std::optional<std::vector<SourceArchivePage>>>(json, "pages").value_or(decltype(pages)()),
        .revision = field<std::optional<int>>(json, "revision")};
    // Refusing the largest int leaves room to count the revision up by one without overflow.
    requireSound(field<int>(json, "version") == versionOf(manifest) &&
                 manifest.pages.size() <= SourceArchivePage::maximumPages &&
                 manifest.revision != std::numeric_limits<int>::max());
    return manifest;
}

// The id follows from session, kind and index, which lets validateLayout work it out again and
// compare.
Uuid SourceArchiveManifest::chunkID(SourceTrackKind kind, std::size_t index) const {
    return captureIdentity(id, rawValue(kind), std::to_string(index));
}

std::optional<SourceArchiveChunk> SourceArchiveManifest::followingChunk(SourceTrackKind kind) const {
    // Searches from the back, so this is the newest closed chunk of the kind. If it is shorter
    // than a full one, the audio stopped there and nothing follows it.
    const auto last = std::ranges::find(chunks | std::views::reverse, kind, &SourceArchiveChunk::kind);
    if (last == chunks.rend() || !last->recordedStart || last->frames != captureChunkLength(last->format))
        return std::nullopt;
    const auto length = SourceCaptureMath::duration(last->frames, last->format);
    const auto hostStart = checkedAdd(last->hostStart, length);
    const auto recordedStart = checkedAdd(*last->recordedStart, length);
    if (!hostStart || !recordedStart)
        return std::nullopt;
    const auto index = last->index + 1;
    // A full chunk 4 that starts at 8 s is followed by chunk 5 at 10 s. Frames and fingerprint
    // stay empty, as nothing has been written yet.
    return SourceArchiveChunk{.id = chunkID(kind, index),
                              .kind = kind,
                              .index = index,
                              .format = last->format,
                              .epoch = last->epoch,
                              .hostStart = *hostStart,
                              .recordedStart = *recordedStart};
}

Uuid SourceArchiveManifest::pageID(std::size_t number) const {
    // The revision is part of the name, so that page 0 of revision 1 is told apart from page 0 of
    // revision 0. A missing revision counts as 0.
    return captureIdentity(id, "page", fmt::format("{}-{}", revision.value_or(0), number));
}

std::vector<SourceTrackKind> SourceArchiveManifest::kinds() const {
    std::vector<SourceTrackKind> result;
    for (const auto role : rolesOf(timeline.selection().mode()))
        result.push_back(trackOf(role));
    result.push_back(SourceTrackKind::primary);
    return result;
}

std::vector<SourceArchiveChunk> SourceArchiveManifest::placedChunks(SourceTrackKind kind) const {
    std::vector<SourceArchiveChunk> result;
    std::ranges::copy_if(chunks, std::back_inserter(result),
                         [&](const auto& chunk) { return chunk.kind == kind && chunk.recordedStart; });
    return result;
}

std::int64_t SourceArchiveManifest::placedFrames(SourceTrackKind kind) const {
    std::int64_t total = 0;
    for (const auto& chunk : chunks)
        total += chunk.kind == kind && chunk.recordedStart ? chunk.frames : 0;
    return total;
}

bool SourceArchiveManifest::holdsAllSourceAudio() const {
    return std::ranges::all_of(rolesOf(timeline.selection().mode()),
                               [&](auto role) { return placedFrames(trackOf(role)) == timeline.frames(role); });
}

// If the spans of the epoch hold 250,000 frames and the closed chunks 192,000, the open chunk may
// hold 58,000. The mix, and a chunk without a place, get 0.
std::int64_t SourceArchiveManifest::unplacedFrames(const SourceArchiveChunk& open) const {
    const auto role = roleOf(open.kind);
    if (!role || !open.recordedStart)
        return 0;
    std::int64_t frames = 0;
    for (const auto& span : timeline.spans())
        frames += span.role == *role && span.epoch == open.epoch ? span.frames : 0;
    for (const auto& chunk : chunks)
        frames -= chunk.kind == open.kind && chunk.epoch == open.epoch && chunk.recordedStart ? chunk.frames : 0;
    return std::max<std::int64_t>(frames, 0);
}

bool SourceArchiveManifest::hasUnresolvedInput() const {
    // A pending chunk with frames has been sealed; one with 0 was still being written.
    return std::ranges::any_of(pending, [](const auto& entry) { return entry.second.frames == 0; });
}

void SourceArchiveManifest::validateLayout() const {
    // Only the kinds of the selection get a counter, so a chunk or finished file of any other kind
    // fails the lookup below.
    std::map<SourceTrackKind, std::size_t> counts;
    for (const auto kind : kinds())
        counts[kind] = 0;
    const auto requireNext = [&](const SourceArchiveChunk& chunk, std::int64_t fewestFrames) {
        // `contains` has to come first, since `at` would throw an error of another type. The
        // counter moves on with each chunk, so the indices of a kind must run 0, 1, 2 without gap
        // or repeat.
        requireSound(counts.contains(chunk.kind) && chunk.index == counts.at(chunk.kind)++ &&
                     chunk.index < maximumCaptureChunks && chunk.id == chunkID(chunk.kind, chunk.index) &&
                     chunk.frames >= fewestFrames && chunk.frames <= captureChunkLength(chunk.format));
    };
    for (const auto& chunk : chunks)
        requireNext(chunk, 1);
    // Pending chunks are checked after the closed ones, because their index must be the next of
    // their kind. They alone may have no frames.
    for (const auto& [kind, chunk] : pending) {
        requireSound(chunk.kind == kind);
        requireNext(chunk, 0);
    }
    for (const auto& [kind, asset] : finals)
        requireSound(counts.contains(kind) && asset.role == roleOf(kind));
}

void SourceArchiveManifest::validateRawProvenance() const {
    std::map<std::pair<SourceTrackKind, Uuid>, SpanFilling> fillings;
    for (const auto& span : timeline.spans())
        fillings[{trackOf(span.role), span.epoch}].spans.push_back(&span);
    const auto visit = [&](const SourceArchiveChunk& chunk) {
        // An epoch unknown to the timeline gets an empty entry here, which `take` refuses for want
        // of spans.
        if (chunk.isPlacedSource())
            fillings[{chunk.kind, chunk.epoch}].take(chunk);
        else
            requireSound(chunk.kind == SourceTrackKind::primary || unmapped);
    };
    std::ranges::for_each(chunks, visit);
    // A chunk that was still open says nothing, and a rebuilt timeline has no place for it.
    for (const auto& [kind, chunk] : pending)
        if (chunk.frames > 0)
            visit(chunk);
}

void SourceArchiveManifest::rebuildTimeline() {
    // All work is done on a copy and a new timeline, so that a failure on the way leaves the
    // manifest unchanged.
    auto kept = chunks;
    std::erase_if(kept, [](const auto& chunk) { return chunk.kind == SourceTrackKind::primary; });
    // These point into `kept`, which must neither grow nor shrink from here until the epochs are
    // done.
    std::map<Uuid, std::vector<SourceArchiveChunk*>> byEpoch;
    for (auto& chunk : kept) {
        if (!chunk.recordedStart)
            continue;
        // A source that began late can outlast the longest mix.
        const auto end = *chunk.recordedStart + duration(chunk.frames, chunk.format);
        // Such a chunk stays in the journal but loses its place, which sets `unmapped` below.
        if (SourceCaptureMath::outputFrame(end) > maximumMixFrames)
            chunk.recordedStart.reset();
        else
            byEpoch[chunk.epoch].push_back(&chunk);
    }

    SourceCaptureTimeline rebuilt(timeline.selection());
    for (const auto& epoch : timeline.epochs()) {
        auto& placed = byEpoch[epoch.id];
        // An epoch without placed audio is dropped, and the later ones move forward in the
        // recording.
        if (placed.empty())
            continue;
        // Chunks are listed in the order of closing, but the timeline continues the newest span of
        // a source and so needs them in the order of their start.
        std::ranges::stable_sort(placed, [](const auto* a, const auto* b) { return a->hostStart < b->hostStart; });
        rebuilt.beginEpoch(epoch.id, epoch.hostStart);
        // Chunks round otherwise than the blocks in them did, which can move a later epoch by a nanosecond.
        for (auto* chunk : placed)
            chunk->recordedStart = rebuilt.accept(*roleOf(chunk->kind), epoch.id, chunk->hostStart, chunk->frames,
                                                  chunk->format, timeline.partial());
        rebuilt.endEpoch();
    }
    rebuilt.markPartial();
    rebuilt.validate();

    timeline = std::move(rebuilt);
    chunks = std::move(kept);
    // Once set, the flag stays set, as the audio without a place may not be among these chunks.
    unmapped = unmapped || !std::ranges::all_of(chunks, &SourceArchiveChunk::isPlacedSource);
    pending.erase(SourceTrackKind::primary);
    finals.clear();
}

} // namespace orvane
