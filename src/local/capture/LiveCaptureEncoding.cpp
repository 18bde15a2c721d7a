/*
 * Encodes the sealed chunks of a capture into one compressed work file while others are still
 * being recorded, and moves that file to its destination at the end. Public calls only queue jobs;
 * two threads, one of which gives way, take them in order, one at a time, so the sink, the work
 * file's handle and its stamp need no lock of their own. Chunks come first, then seal(), then
 * deliver(). The first step that fails discards the work file and cancels the rest, and finish()
 * then returns nothing.
 */
#include "local/capture/LiveCaptureEncoding.h"

#include "base/Log.h"
#include "core/capture/StoredSourceCapture.h"
#include "local/library/DescriptorAudioFile.h"
#include "platform/process/ThreadPriority.h"

namespace orvane {

// The encoder only saves time at the end, so on a busy machine it waits before the archive does, as long as it keeps
// pace.
LiveCaptureEncoding::LiveCaptureEncoding(SafeLibraryPaths paths, Uuid session, Uuid artifact, CaptureFormat format)
    : paths_(std::move(paths)), session_(session), artifact_(artifact), format_(format), path_(workPath(artifact)) {
    givingWay_.post([] { giveWayOnThisThread(); });
}

LiveCaptureEncoding::~LiveCaptureEncoding() {
    {
        const std::scoped_lock lock(mutex_);
        backlog_.cancelled = true;
    }
    // Queued behind the jobs that are left, which find cancelled set and do nothing. It bypasses
    // step(), which would skip it for the same reason.
    enqueue([this] { discard(); }, true);
}

LibraryPath LiveCaptureEncoding::workPath(const Uuid& artifact) {
    return {LibraryFolder::SourceFinals, captureIdentity(artifact, "aac", "in-progress"), "m4a"};
}

void LiveCaptureEncoding::discardOrphan(const SafeLibraryPaths& paths, const Uuid& session, const Uuid& artifact) {
    const auto path = workPath(artifact);
    const auto file = outcomeOf([&] { return paths.readHandle(path); });
    // The process may have died between creating the file and marking it.
    if (file && (file->size() == 0 || FileOwnerAttribute::sourceOwner.matches(*file, session, artifact.string())))
        paths.removeCreated(path, *file);
}

void LiveCaptureEncoding::submit(LibraryPath chunk, LibraryFileStamp stamp, std::int64_t frames, std::size_t index) {
    bool promptly = false;
    {
        const std::scoped_lock lock(mutex_);
        if (finishing_ || backlog_.cancelled)
            return;
        // A chunk that arrives while none is pending makes 1 and may give way. One that arrives
        // before that is done makes 2, so it is promoted, and its prompt turn also runs the older
        // jobs ahead of it.
        backlog_.peak = std::max(backlog_.peak, ++backlog_.pending);
        promptly = backlog_.pending > 1;
        backlog_.promoted += promptly ? 1 : 0;
    }
    enqueue(
        [=, this] {
            step([&] { append(chunk, stamp, frames, index); });
            const std::scoped_lock done(mutex_);
            --backlog_.pending;
        },
        promptly);
}

void LiveCaptureEncoding::beginFinishing() {
    // Sealing is queued once, however often this is called, so finish() may follow an early call.
    if (!std::exchange(finishing_, true))
        enqueue([this] { step([this] { seal(); }); }, true);
}

std::optional<LiveCaptureEncoding::Result> LiveCaptureEncoding::finish(const LibraryPath& destination,
                                                                       std::int64_t frames, std::size_t count) {
    beginFinishing();
    std::optional<Result> result;
    const Future<> done;
    // The job refers to this call's locals, which live until done.get() returns. step() absorbs a
    // failure, so resolve() is reached then too and the result stays empty.
    enqueue(
        [&, done] {
            step([&] { result = deliver(destination, frames, count); });
            done.resolve();
        },
        true);
    done.get();
    return result;
}

LiveCaptureEncoding::Backlog LiveCaptureEncoding::backlog() const {
    const std::scoped_lock lock(mutex_);
    return backlog_;
}

void LiveCaptureEncoding::enqueue(std::function<void()> job, bool promptly) {
    {
        const std::scoped_lock lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    // Each job has a turn on a thread, which may find that the other thread ran it already.
    if (promptly)
        prompt_.post([this] { runJobs(SIZE_MAX); });
    else
        givingWay_.post([this] { runJobs(1); });
}

void LiveCaptureEncoding::runJobs(std::size_t most) {
    // Held from taking a job until it has run, so that the two threads can neither overlap nor
    // change the order. mutex_ is free meanwhile, and submit() does not wait for the encoding.
    const std::scoped_lock running(running_);
    for (; most > 0; --most) {
        std::function<void()> job;
        {
            const std::scoped_lock lock(mutex_);
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void LiveCaptureEncoding::step(const std::function<void()>& work) {
    if (backlog().cancelled || bestEffort("capture", work))
        return;
    discard();
    const std::scoped_lock lock(mutex_);
    backlog_.cancelled = true;
}

void LiveCaptureEncoding::append(const LibraryPath& chunk, const LibraryFileStamp& stamp, std::int64_t frames,
                                 std::size_t index) {
    // With count_ at 2 only index 2 is taken: a gap or a repeat would put the audio out of place,
    // and ends the live encoding instead.
    require(index == count_, CaptureStorageError::corruptJournal);
    const auto file = paths_.readHandle(chunk);
    require(paths_.findStamp(file) == stamp, LocalLibraryError::changedAudio);
    if (sink_)
        requireUntouched();
    else
        createWorkFile();
    sink_->encodeChunk(file, frames);
    // Checked again after reading, since the chunk may have changed meanwhile. Its audio is in the
    // sink by then, so only discarding the whole work file undoes it.
    require(paths_.isUnchanged(chunk, file, stamp), LocalLibraryError::changedAudio);
    stamp_ = paths_.findStamp(handle_);
    ++count_;
}

void LiveCaptureEncoding::createWorkFile() {
    handle_ = paths_.create(path_, true);
    // Marked before the sink exists, so that a work file with audio in it carries its owner and
    // discardOrphan() can recognise it. handle_ is set earlier still, which lets discard() remove
    // the file if marking fails.
    FileOwnerAttribute::sourceOwner.mark(handle_, session_, artifact_.string());
    sink_.emplace(handle_.duplicate(), format_, CaptureAudioSink::Mode::compressed);
}

void LiveCaptureEncoding::requireUntouched() const {
    // Opened anew by its name, so that a file put in its place is noticed as well as a change to
    // its content.
    require(paths_.findStamp(paths_.readHandle(path_)) == stamp_, LocalLibraryError::changedAudio);
}

void LiveCaptureEncoding::seal() {
    if (!sink_)
        return;
    requireUntouched();
    sink_->finish();
    // Taken after the sink has finished the file, as deliver() compares against it before the
    // move.
    stamp_ = paths_.captureStamp(handle_);
    paths_.validateSourceOwner(path_, session_, artifact_);
    const auto metadata = DescriptorAudioFile(handle_).metadata();
    require(isEncodingOf(metadata, format_, sink_->frames()), CaptureStorageError::encoding);
    sealed_ = metadata;
}

LiveCaptureEncoding::Result LiveCaptureEncoding::deliver(const LibraryPath& destination, std::int64_t frames,
                                                         std::size_t count) {
    // If the capture has 5 chunks and 4 were encoded, the file is refused, however sound it is in
    // itself.
    require(sink_ && sealed_ && count == count_ && frames == sink_->frames(), CaptureStorageError::encoding);
    requireUntouched();
    paths_.move(path_, destination);
    Result result{sink_->encodingEvidence(), sink_->assetEvidence(session_, *sealed_)};
    sink_.reset();
    // With the handle gone, the destructor's discard() has nothing to remove.
    handle_ = {};
    return result;
}

void LiveCaptureEncoding::discard() {
    sink_.reset();
    if (const auto handle = std::move(handle_))
        bestEffort("capture", [&] { paths_.removeCreated(path_, handle); });
}

} // namespace orvane
