/*
 * Tracks the chunks of a capture and writes and reads them as a JSON journal. A chunk goes through
 * openChunk(), closeChunk() and sealChunk() in that order, and sealing also appends its JSON to
 * the text that text() reuses. decode() seals each stored chunk again, which rebuilds the list,
 * the frame total and that text together.
 */
#include "core/capture/CaptureManifest.h"

#include "base/Json.h"
#include "core/library/RecordingTitle.h"

namespace orvane {

namespace {

using enum CaptureStorageError;

constexpr int journalVersion = 1;

} // namespace

CaptureManifest::CaptureManifest(Uuid id, CaptureFormat format, std::string_view title, Date createdAt)
    : id_(id), format_(format), title_(RecordingTitle(title).value()), createdAt_(createdAt) {}

CaptureManifest CaptureManifest::decode(std::string_view bytes, const Uuid& id) {
    const auto json = parseJson(bytes);
    require(field<int>(json, "version") == journalVersion && field<Uuid>(json, "id") == id, corruptJournal);
    CaptureManifest manifest(id, field<CaptureFormat>(json, "format"), field<std::string>(json, "title"),
                             field<Date>(json, "createdAt"));
    auto chunks = field<std::vector<CaptureChunk>>(json, "chunks");
    require(chunks.size() <= maximumCaptureChunks, corruptJournal);
    for (auto& chunk : chunks) {
        // A sealed chunk needs at least one frame, while the pending one below may still have
        // none.
        manifest.restorePending(std::move(chunk), 1);
        manifest.sealChunk();
    }
    if (auto pending = field<std::optional<CaptureChunk>>(json, "pending"))
        manifest.restorePending(std::move(*pending), 0);
    manifest.partial_ = field<bool>(json, "partial");
    return manifest;
}

// The id must match the chunk's position, so a missing, repeated or reordered chunk is refused:
// the third has to carry the id derived from index 2. This works because decode() seals each chunk
// before it restores the next.
void CaptureManifest::restorePending(CaptureChunk chunk, std::int64_t fewestFrames) {
    require(chunk.id == chunkID(id_, chunks_.size()) && chunk.frames >= fewestFrames &&
                chunk.frames <= captureChunkLength(format_),
            corruptJournal);
    pending_ = std::move(chunk);
}

// The head opens the array and the tail closes it. Without a pending chunk its key is left out.
JournalText CaptureManifest::text() const {
    return {.head = fmt::format(R"({{"version":{},"id":"{}","format":{},"title":{},"createdAt":{},"chunks":[)",
                                journalVersion, id_, encodeJson(format_), encodeJson(title_), encodeJson(createdAt_)),
            .chunks = encodedChunks_,
            .tail = fmt::format(R"(]{},"partial":{}}})", pending_ ? R"(,"pending":)" + encodeJson(*pending_) : "",
                                partial_)};
}

Uuid CaptureManifest::chunkID(const Uuid& session, std::size_t index) {
    return Uuid::derivedFrom(fmt::format("{}/{}", session, index));
}

void CaptureManifest::openChunk() {
    // A chunk that has frames must be sealed first. Beginning an empty one again yields the same
    // id, since the sealed count has not changed.
    require((!pending_ || pending_->frames == 0) && chunks_.size() < maximumCaptureChunks, resourceLimit);
    pending_ = CaptureChunk{chunkID(id_, chunks_.size())};
}

// Keeps the id from openChunk() and throws if no chunk is open.
void CaptureManifest::closeChunk(std::int64_t frames, std::string fingerprint) {
    pending_ = CaptureChunk{pending_.value().id, frames, std::move(fingerprint)};
}

void CaptureManifest::sealChunk() {
    // The comma depends on chunks_ not yet holding this chunk, so the text is extended before the
    // list.
    encodedChunks_.append(chunks_.empty() ? "" : ",");
    encodedChunks_.append(encodeJson(pending_.value()));
    totalFrames_ += pending_->frames;
    chunks_.push_back(*std::exchange(pending_, std::nullopt));
}

} // namespace orvane
