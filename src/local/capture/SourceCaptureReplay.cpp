/*
 * Makes the mix of an archive again from its sealed chunks. Each epoch gets its own mixer and one
 * reader per role; the reader whose next packet is earliest in recorded time feeds the mixer,
 * which is drained after each packet and then until it is finished. The count of mixed frames runs
 * on across epochs, where it starts each mixer and limits what is written.
 */
#include "local/capture/SourceCaptureReplay.h"

#include "base/Error.h"
#include "local/capture/SourceArchiveFiles.h"
#include "local/capture/SourceAudioMixer.h"
#include "platform/audio/AudioReader.h"

#include <deque>

namespace orvane {

namespace {

// Reads the chunks of one source in one epoch back as packets.
class SourceChunkReader {
public:
    SourceChunkReader(const SafeLibraryPaths& paths, const SourceArchiveManifest& manifest, CaptureSourceRole role,
                      const Uuid& epoch)
        : paths_(paths), role_(role) {
        // Chunks without a recorded start have no place in the mix and are left out. The pointers
        // lead into the manifest, which must outlive the reader.
        for (const auto& chunk : manifest.chunks)
            if (chunk.kind == trackOf(role) && chunk.epoch == epoch && chunk.recordedStart)
                chunks_.push_back(&chunk);
        // A span that starts elsewhere than the first chunk follows a gap. With that chunk at 100
        // and spans at 100 and 900, only 900 is kept. isDone() guards front() on an empty list.
        for (const auto& span : manifest.timeline.spans())
            if (span.role == role && span.epoch == epoch && !isDone() && span.hostStart != chunks_.front()->hostStart)
                gapEnds_.insert(span.hostStart);
    }

    bool isDone() const { return chunks_.empty(); }
    const CaptureFormat& format() const { return chunks_.front()->format; }
    // Of the next packet.
    std::int64_t recordedStart() const { return *chunks_.front()->recordedStart + offset(); }

    void readInto(SourceAudioMixer& mixer) {
        const auto& chunk = *chunks_.front();
        // Both starts are taken before the read, which moves the file's position and with it
        // offset().
        const auto hostStart = chunk.hostStart + offset();
        const auto start = recordedStart();
        if (!file_)
            file_.emplace(paths_.readHandle(SourceArchiveFiles::sealedPath(chunk)));
        const auto frames = std::min(CapturePacket::maximumFrames, chunk.frames - file_->position());
        std::vector<float> samples(static_cast<std::size_t>(frames * chunk.format.channels()));
        require(std::cmp_equal(file_->read(samples), frames), CaptureStorageError::corruptJournal);
        mixer.append({role_, chunk.epoch, hostStart, {chunk.format, std::move(samples)}}, start,
                     gapEnds_.contains(hostStart));
        // With the file closed offset() is 0 again, so the next chunk begins at its own start.
        if (file_->position() == chunk.frames) {
            file_.reset();
            chunks_.pop_front();
        }
    }

private:
    std::int64_t offset() const { return file_ ? SourceCaptureMath::duration(file_->position(), format()) : 0; }

    const SafeLibraryPaths& paths_;
    CaptureSourceRole role_;
    std::deque<const SourceArchiveChunk*> chunks_;
    std::set<std::int64_t> gapEnds_;
    std::optional<AudioReader> file_;
};

// On a tie the reader that was added first wins. Null means that all are done.
SourceChunkReader* earliest(std::deque<SourceChunkReader>& readers) {
    SourceChunkReader* found = nullptr;
    for (auto& reader : readers)
        if (!reader.isDone() && (!found || reader.recordedStart() < found->recordedStart()))
            found = &reader;
    return found;
}

} // namespace

void replaySources(const SafeLibraryPaths& paths, const SourceArchiveManifest& manifest,
                   const std::function<void(const CapturePacket&)>& write, const std::stop_token& stop) {
    const auto mode = manifest.timeline.selection().mode();
    std::int64_t mixed = 0;
    const auto release = [&](const std::vector<CapturePacket>& packets) {
        throwIfCancelled(stop);
        for (const auto& packet : packets) {
            // Counted even when not written, so a packet that would cross the limit is dropped
            // whole, and so is everything after it.
            mixed += packet.frames();
            // Rounding can take a mix of twelve hours a frame beyond what an archive holds.
            if (mixed <= maximumMixFrames)
                write(packet);
        }
    };
    for (const auto& epoch : manifest.timeline.epochs()) {
        SourceAudioMixer mixer(mode, mixed);
        std::deque<SourceChunkReader> readers;
        for (const auto role : rolesOf(mode)) {
            if (const auto& reader = readers.emplace_back(paths, manifest, role, epoch.id); !reader.isDone()) {
                mixer.open(role, reader.format(), reader.recordedStart());
            } else {
                mixer.open(role, {}, epoch.recordedStart);
                mixer.setAbsent(role);
            }
        }
        while (auto* reader = earliest(readers)) {
            reader->readInto(mixer);
            release(mixer.drain(false));
        }
        while (!mixer.isFinished())
            release(mixer.drain(true));
    }
}

} // namespace orvane
