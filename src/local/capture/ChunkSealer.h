#pragma once

#include "local/library/SafeLibraryPaths.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane {

// Seals the chunks that an archive has filled on a thread of its own, in the order they were given: their flushes,
// the moves and the journal writes that name them. So the thread that writes the audio does not wait for the disk
// while a chunk is closed, and what it writes meanwhile goes into the next chunk's file.
// A seal that fails stops the ones behind it. The owner's next settle() runs what is left of them on its own thread,
// and fails as they do, so that a full disk is met where the audio is written.
// Its thread starts with the first seal. Not thread-safe: one archive owns it.
class ChunkSealer {
public:
    // Steps, each of which may be tried again once it failed; the next call begins at the step that failed.
    class Seal {
    public:
        virtual ~Seal() = default;
        virtual void run() = 0;
        // One that only makes durable what the writing has written already: the writing never waits for it, except
        // at its end, and it is not handed on.
        virtual bool onlyFlushes() const { return false; }
    };

    // Is handed each seal that has run to its end, in the order they were given, on the owner's thread.
    using Finished = std::function<void(const Seal&)>;

    ChunkSealer() = default;
    ChunkSealer(const ChunkSealer&) = delete;
    ChunkSealer& operator=(const ChunkSealer&) = delete;
    // Lets the seal that runs end, and runs none of those behind it: what they would have written, recovery finds.
    ~ChunkSealer();

    void submit(std::unique_ptr<Seal> seal);
    // Hands on the seals that have finished. Waits while `maximumBacklog` wait, and settles when one has failed.
    void keepUp(std::size_t maximumBacklog, const Finished& finished);
    // Waits for every seal given, runs here what is left of those that failed, and fails as they do. What finished is
    // handed on either way.
    void settle(const Finished& finished);
    // The same, for the seals that write: the flushes behind them go on on the thread.
    void settleWrites(const Finished& finished);
    // Whether a seal that writes has yet to end, or has failed.
    bool writesQueued() const;

private:
    bool onlyFlushesQueued() const;
    void handOn(const Finished& finished);
    void finish(std::unique_ptr<Seal> seal);
    void serve(const std::stop_token& stop);
    void runHere(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Seal>> queued_;
    std::vector<std::unique_ptr<Seal>> finished_;
    // Of the seal at the front of the queue, which stops the thread.
    std::exception_ptr failure_;
    std::jthread thread_;
};

// The journal that a seal writes last. Until the seal begins to write it, the writing may give it a later state, as
// one that names the chunk opened since, which then takes no write of its own. Thread-safe.
template <class Journal>
class LastJournal {
public:
    explicit LastJournal(Journal journal) : journal_(std::move(journal)) {}

    // Fails once the seal has begun to write it.
    bool update(Journal journal) {
        const std::scoped_lock lock(mutex_);
        if (taken_)
            return false;
        journal_ = std::move(journal);
        return true;
    }

    // The same each time that the seal tries, and once it has run.
    Journal take() {
        const std::scoped_lock lock(mutex_);
        taken_ = true;
        return journal_;
    }

private:
    std::mutex mutex_;
    Journal journal_;
    bool taken_ = false;
};

// Makes durable the journal that the writing replaced with SafeLibraryPaths::replaceCache(). A flush that is tried
// again after one that failed may be believed: the journal is written again, durably, by the next seal.
class JournalFlush final : public ChunkSealer::Seal {
public:
    JournalFlush(SafeLibraryPaths paths, LibraryPath journal)
        : paths_(std::move(paths)), journal_(std::move(journal)) {}

    void run() override;
    bool onlyFlushes() const override { return true; }

private:
    SafeLibraryPaths paths_;
    LibraryPath journal_;
};

} // namespace orvane
