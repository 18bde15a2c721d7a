#pragma once

#include "base/Worker.h"
#include "local/capture/CaptureAudioSink.h"
#include "local/library/SafeLibraryPaths.h"

#include <mutex>

namespace orvane {

// Encodes the chunks of one track as they are closed, on a thread of its own that gives way to the recording, so
// that stopping need not wait for an encoder. It never makes a capture fail: on any trouble it gives up, and the
// archive encodes its chunks at the end. One owner calls it. Dropping it removes the work file, unless finish() has
// moved that.
class LiveCaptureEncoding {
public:
    struct Backlog {
        // The chunks that wait, and the most that ever did.
        int pending = 0;
        int peak = 0;
        bool cancelled = false;
    };

    struct Result {
        std::optional<CaptureEncodingEvidence> encoding;
        std::optional<CaptureAssetEvidence> asset;
    };

    // `artifact` is the id of the track's final file. The work file is marked as owned by it and `session`.
    LiveCaptureEncoding(SafeLibraryPaths paths, Uuid session, Uuid artifact, CaptureFormat format);
    ~LiveCaptureEncoding();

    static LibraryPath workPath(const Uuid& artifact);
    // Removes the work file that a crash left, if it carries this track's mark or is still empty.
    static void discardOrphan(const SafeLibraryPaths& paths, const Uuid& session, const Uuid& artifact);

    // Chunks come in the order of their `index`, each with the stamp it had when it was closed.
    void submit(LibraryPath chunk, LibraryFileStamp stamp, std::int64_t frames, std::size_t index);
    // Takes no more chunks, and completes the file in the background.
    void beginFinishing();
    // Waits for the file and moves it to `destination`; nothing unless it holds just these frames and chunks.
    std::optional<Result> finish(const LibraryPath& destination, std::int64_t frames, std::size_t count);
    Backlog backlog() const;

private:
    // These run on the worker.
    void step(const std::function<void()>& work);
    void append(const LibraryPath& chunk, const LibraryFileStamp& stamp, std::int64_t frames, std::size_t index);
    void createWorkFile();
    void requireUntouched() const;
    void seal();
    Result deliver(const LibraryPath& destination, std::int64_t frames, std::size_t count);
    void discard();

    const SafeLibraryPaths paths_;
    const Uuid session_;
    const Uuid artifact_;
    const CaptureFormat format_;
    const LibraryPath path_;
    bool finishing_ = false;

    mutable std::mutex mutex_;
    Backlog backlog_;

    // Only the worker touches these.
    FileDescriptor handle_;
    std::optional<CaptureAudioSink> sink_;
    std::optional<LibraryFileStamp> stamp_;
    std::size_t count_ = 0;
    std::optional<AudioMetadata> sealed_;

    // Last, so that its work ends before the other members do.
    Worker worker_{"capture-encode"};
};

} // namespace orvane
