#pragma once

#include "base/Date.h"
#include "base/Uuid.h"
#include "core/capture/CaptureStorage.h"
#include "core/capture/JournalText.h"

#include <vector>

namespace orvane {

struct CaptureChunk {
    Uuid id;
    // Both are empty while the chunk is being written.
    std::int64_t frames = 0;
    std::string fingerprint;

    ORVANE_JSON_FIELDS(id, frames, fingerprint)
};

// The journal of a single-track capture; see docs/formats/capture-archive.md.
class CaptureManifest {
public:
    // Fails with AudioDomainError::invalidTitle.
    CaptureManifest(Uuid id, CaptureFormat format, std::string_view title, Date createdAt);

    // Fails unless `bytes` are a sound journal of the capture `id`.
    static CaptureManifest decode(std::string_view bytes, const Uuid& id);
    std::string encode() const { return text().bytes(); }
    // The same, to be encoded later, as by a write behind the recording: it shares the chunks with this manifest.
    JournalText text() const;

    static Uuid chunkID(const Uuid& session, std::size_t index);

    const Uuid& id() const { return id_; }
    const CaptureFormat& format() const { return format_; }
    const std::string& title() const { return title_; }
    // When the capture began.
    const Date& createdAt() const { return createdAt_; }
    const std::vector<CaptureChunk>& chunks() const { return chunks_; }
    // Of the sealed chunks.
    std::int64_t totalFrames() const { return totalFrames_; }
    // The chunk that is being written or sealed.
    const std::optional<CaptureChunk>& pending() const { return pending_; }
    bool isPartial() const { return partial_; }

    // The three steps of a chunk. Opening fails with CaptureStorageError::resourceLimit when no other may begin; while
    // the pending chunk has no frames, it begins that chunk again.
    void openChunk();
    void closeChunk(std::int64_t frames, std::string fingerprint);
    void sealChunk();
    void markPartial() { partial_ = true; }

private:
    void restorePending(CaptureChunk chunk, std::int64_t fewestFrames);

    Uuid id_;
    CaptureFormat format_;
    std::string title_;
    Date createdAt_;
    std::vector<CaptureChunk> chunks_;
    // The JSON of chunks_ without brackets. The journal is written twice for each chunk, and encoding all of
    // them each time would cost a long meeting more than its audio does.
    SharedAppendText encodedChunks_;
    std::int64_t totalFrames_ = 0;
    std::optional<CaptureChunk> pending_;
    bool partial_ = false;
};

} // namespace orvane
