#pragma once

#include "base/Worker.h"
#include "local/library/LibraryAsset.h"
#include "local/library/LocalRecording.h"
#include "local/library/SafeLibraryPaths.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <span>

namespace orvane {

class DatabaseQueue;

// Reached by a check between reading the file and making sure that it has not changed.
ORVANE_ENUM(FileCheckFault, afterReading);

// Knows whether audio files still are what their rows say, by hashing them in the background, one at a time.
// A result holds for as long as the file keeps its stamp, and a good one is stored for the next launch.
// No failure of a check reaches a caller. Thread-safe.
class AudioFileChecks {
public:
    struct Listing {
        AudioAvailability availability;
        bool needsCheck = false;
        // The path names no regular file, or its folder cannot be opened.
        bool refused = false;
    };

    // `database` must outlive the object.
    AudioFileChecks(DatabaseQueue& database, SafeLibraryPaths paths);
    ~AudioFileChecks();

    // Goes by the file's stamp alone. A file that is still to be checked counts as available. A list passes the
    // folder that it holds open.
    Listing listedState(const LibraryAsset& asset, const SafeLibraryPaths::HeldFolder* folder = nullptr);
    // Queues those checks that are not queued or running already.
    void schedule(std::span<const LibraryAsset> assets);
    // The asset's metadata once a check has confirmed it, else nothing. Runs that check, or waits for it.
    // Never call it from within a transaction.
    std::optional<AudioMetadata> checkedMetadata(const LibraryAsset& asset, const std::stop_token& stop = {});

    // Drops results and queued checks. The caller deletes the rows of audio_file_checks.
    void forget(std::span<const LibraryPath> paths);
    // Drops the results for files that no asset names any more.
    void forgetOrphans();

    // Called when the queue has run dry, if a result has changed what listedState() gives. It must not block.
    void setChangedHandler(std::function<void()> handler);
    // For good: nothing is queued, recorded or announced afterwards.
    void stop();
    // Whether every scheduled check has been made and announced.
    bool isIdle() const;

private:
    enum class Verdict { verified, mismatch, unreadable };

    // What a file in the state `stamp` was found to be, when it was compared with `fingerprint`.
    struct Finding {
        Verdict verdict = Verdict::unreadable;
        std::string fingerprint;
        std::optional<LibraryFileStamp> stamp;
        std::optional<AudioMetadata> metadata;

        bool operator==(const Finding&) const = default;
    };

    using Key = std::pair<std::string, std::string>;
    static Key keyOf(const LibraryAsset& asset) { return {asset.path.value(), asset.fingerprint}; }

    void loadStoredReadings();
    std::optional<Finding> findingOf(const LibraryPath& path) const;
    void forgetReading(const LibraryPath& path);
    void drainQueue();
    std::optional<LibraryAsset> nextCheck();
    void runCheck(const LibraryAsset& asset, const std::stop_token& stop);
    Finding examine(const LibraryAsset& asset, const std::stop_token& stop) const;
    bool store(const LibraryAsset& asset, const Finding& finding);
    void record(const LibraryAsset& asset, const Finding& finding);
    void announceChanges();

    DatabaseQueue& database_;
    const SafeLibraryPaths paths_;
    std::stop_source stopped_;

    std::mutex handlerMutex_;
    std::function<void()> handler_;

    // Never held while the database or a file is used.
    mutable std::mutex mutex_;
    std::condition_variable_any checkEnded_;
    std::map<std::string, Finding> findings_;
    std::deque<LibraryAsset> queue_;
    std::set<Key> queued_;
    std::set<Key> running_;
    int pendingDrains_ = 0;
    bool changed_ = false;

    Worker worker_{"file checks"};
};

} // namespace orvane
