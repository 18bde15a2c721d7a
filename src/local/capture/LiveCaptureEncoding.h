#pragma once

#include "base/Worker.h"
#include "local/capture/CaptureAudioSink.h"
#include "local/library/SafeLibraryPaths.h"

#include <deque>
#include <mutex>

namespace orvane {

// Encodes the chunks of one track as they are closed, in the background, so that stopping need not wait for an
// encoder. While it keeps pace its work runs on a thread that gives way to the recording; a backlog, and the end of the
// file, run on one that does not, so that on a busy machine the work cannot pile up until the stop. The work keeps
// its order whichever thread runs it. It never makes a capture fail: on any trouble it gives up, and the archive
// encodes its chunks at the end. One owner calls it. Dropping it removes the work file, unless finish() has moved
// that.
class LiveCaptureEncoding {
public:
    struct Backlog {
        // The chunks that wait, and the most that ever did.
        int pending = 0;
        int peak = 0;
        // The chunks that came while others waited, and so did not give way.
        int promoted = 0;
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
    // Queues `job` behind the others; `promptly` has it, and all that wait before it, run without giving way.
    void enqueue(std::function<void()> job, bool promptly);
    // Runs up to `most` of the queued jobs, one at a time.
    void runJobs(std::size_t most);

    // These run as jobs.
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
    std::deque<std::function<void()>> jobs_;
    // Held while a job runs.
    std::mutex running_;

    // Only the jobs touch these.
    FileDescriptor handle_;
    std::optional<CaptureAudioSink> sink_;
    std::optional<LibraryFileStamp> stamp_;
    std::size_t count_ = 0;
    std::optional<AudioMetadata> sealed_;

    // Last, so that their work ends before the other members do.
    Worker givingWay_{"capture-encode"};
    Worker prompt_{"capture-encode"};
};

} // namespace orvane
