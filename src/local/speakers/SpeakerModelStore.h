#pragma once

#include "base/ScopeExit.h"
#include "base/Uuid.h"
#include "local/speakers/SpeakerModelTransport.h"
#include "platform/files/FileDescriptor.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace orvane {

class SQLiteDatabase;
class SpeakerModelFiles;

ORVANE_ENUM(SpeakerModelState, absent, ready, downloading, removing, pending);

struct SpeakerModelSnapshot {
    SpeakerModelState state = SpeakerModelState::absent;
    // Of the model version that the state is about; empty when absent.
    std::string digest;
    // The model's size when it is ready, else 0.
    std::int64_t bytes = 0;
    // Moves with every step of an install or a removal.
    std::int64_t generation = 0;

    bool operator==(const SpeakerModelSnapshot&) const = default;
};

// Where a test stops an install or a removal, which then fails with SpeakerError::unavailable.
struct SpeakerModelFault {
    enum class Point { afterJournal, afterFile, beforeActivate, afterActivate, duringRemove };

    static SpeakerModelFault afterJournal() { return {Point::afterJournal}; }
    // After the `n`th file (from 1) was received, checked and journalled.
    static SpeakerModelFault afterFile(int n) { return {Point::afterFile, n}; }
    static SpeakerModelFault beforeActivate() { return {Point::beforeActivate}; }
    static SpeakerModelFault afterActivate() { return {Point::afterActivate}; }
    // After the `n`th file of a model folder was deleted.
    static SpeakerModelFault duringRemove(int n) { return {Point::duringRemove, n}; }

    Point point;
    int count = 0;

    bool operator==(const SpeakerModelFault&) const = default;
};

// Checked access to the installed model. While any lease lives, the model's files are not deleted. Thread-safe.
class SpeakerModelLease {
public:
    ~SpeakerModelLease() { release(); }

    const Path& directory() const { return directory_; }
    const SpeakerModelManifest& manifest() const { return manifest_; }
    const std::string& digest() const { return digest_; }

    // Reads and hashes every file again. Fails with SpeakerError::modelMissing once the model is no longer the one
    // that was leased, or the lease was released, or invalidModel when its files differ.
    void verify() const;
    // Idempotent.
    void release();

private:
    friend class SpeakerModelStore;
    SpeakerModelLease(Path directory, SpeakerModelManifest manifest, std::string digest, FileDescriptor consumer,
                      std::function<void()> check);

    const Path directory_;
    const SpeakerModelManifest manifest_;
    const std::string digest_;
    const std::function<void()> check_;
    mutable std::mutex mutex_;
    FileDescriptor consumer_;
};

// The one speaker model of one manifest in a folder of its own, installed so that a stop at any point is completed
// by the next install, and removed so that no leased file is deleted. Calls block; any thread may make them, and
// snapshot(), lease(), cancel() and a lease's calls also work while an install runs elsewhere. Failures are
// SpeakerError, unless said otherwise.
class SpeakerModelStore {
public:
    // Told the bytes received so far and the model's size, on the installing thread.
    using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

    // Creates the folder and its database when they are missing; repairs nothing.
    SpeakerModelStore(const Path& root, SpeakerModelManifest manifest);
    ~SpeakerModelStore();

    const Path& root() const { return root_; }
    const SpeakerModelManifest& manifest() const { return manifest_; }
    const std::string& digest() const { return digest_; }

    // A ready model is hashed in full each time. One of another manifest is pending until it is replaced or removed.
    SpeakerModelSnapshot snapshot();
    std::shared_ptr<SpeakerModelLease> lease();

    // Returns when the model is ready. A ready model is checked and kept; one that fails the check, one of another
    // manifest, or one whose removal stopped part way, is removed and installed again when no lease holds it. Fails
    // with busy while another install or a removal runs, or while a lease holds a model that is to go, with Cancelled
    // when `stop` or cancel() ends it, or with what `transport` throws. `fault` also stops the removal of such a model.
    void install(SpeakerModelTransport& transport, const Progress& progress, const std::stop_token& stop = {},
                 std::optional<SpeakerModelFault> fault = std::nullopt);
    // Ends the install that runs in this process, if any, and returns once it has stopped.
    void cancel();

    // Ends an install and marks the model as being removed: no new lease, and existing ones fail their check, while
    // the files stay for those that are still reading.
    void prepareUninstall();
    // Deletes the model, also a damaged one or one of another manifest. Fails with busy, leaving it marked, while a
    // lease holds it.
    void uninstall(std::optional<SpeakerModelFault> fault = std::nullopt);

private:
    struct Record;
    struct Operation;
    class Install;

    Record record();
    void verifyVersion(const Record& record) const;
    // A model of another manifest, an earlier pin or toolkit, is ours and out of date.
    bool isOutOfDate(const Record& record) const;
    // Removes such a model, or finishes a removal that stopped, but not while a lease still reads it.
    void retire(const std::optional<SpeakerModelFault>& fault);
    bool repairable(const Record& record);
    void removeOwned(const std::optional<SpeakerModelFault>& fault, bool takeLock = true);
    // Fails with busy while another removal runs; the result ends the claim.
    ScopeExit claimRemoval();
    void markRemoval();
    FileDescriptor operationLock();

    Path root_;
    const SpeakerModelManifest manifest_;
    const std::string digest_;
    std::shared_ptr<SpeakerModelFiles> files_;
    std::shared_ptr<std::mutex> databaseMutex_;
    std::shared_ptr<SQLiteDatabase> database_;

    std::mutex mutex_;
    std::condition_variable operationEnded_;
    std::shared_ptr<Operation> operation_;
    bool removalRequested_ = false;
};

} // namespace orvane
