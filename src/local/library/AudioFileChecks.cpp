/*
 * Establishes whether audio files still hold what the database says of them, and remembers the
 * answers. listedState() compares a file's stamp with a remembered finding, without reading the
 * audio. Where that does not settle it, schedule() leaves the check to the worker and
 * checkedMetadata() runs it on the calling thread. Both end in runCheck(), which examines the file
 * and records the finding in memory and, when verified, in the database. mutex_ guards the queue,
 * the running checks and the findings, and is released for file and database work.
 */
#include "local/library/AudioFileChecks.h"

#include "base/Json.h"
#include "base/Log.h"
#include "local/library/DescriptorAudioFile.h"
#include "local/library/RecordingRows.h"
#include "platform/database/DatabaseQueue.h"
#include "platform/files/Files.h"

namespace orvane {

namespace {

using enum LocalLibraryError;

// Errors not named here, such as changedAudio and unsafePath, count as invalid.
AudioAvailability availabilityAfter(LocalLibraryError error) {
    if (error == missingAudio)
        return AudioAvailability::missing;
    return error == storeUnavailable ? AudioAvailability::unreadable : AudioAvailability::invalid;
}

// Nothing when the file is not audio.
std::optional<AudioMetadata> readMetadata(const FileDescriptor& file, const std::stop_token& stop) {
    // Only invalidAudio says something about the content. Other errors go on to examine(), which
    // then leaves the file unreadable instead of calling it a mismatch.
    try {
        return DescriptorAudioFile(file, stop).metadata();
    } catch (const Error<LocalLibraryError>& error) {
        if (error.code() != invalidAudio)
            throw;
        return std::nullopt;
    }
}

} // namespace

AudioFileChecks::AudioFileChecks(DatabaseQueue& database, SafeLibraryPaths paths)
    : database_(database), paths_(std::move(paths)) {
    // If this fails, files merely need checking again.
    bestEffort("library", [this] { loadStoredReadings(); });
}

AudioFileChecks::~AudioFileChecks() {
    stop();
}

void AudioFileChecks::loadStoredReadings() {
    const auto rows = database_.read([](SQLiteDatabase& db) {
        // The join leaves out readings whose asset row has since changed or gone.
        return db.rows("SELECT c.* FROM audio_file_checks c JOIN audio_assets a USING(relative_path) "
                       "WHERE c.fingerprint=a.fingerprint AND c.sample_rate=a.sample_rate AND c.channels=a.channels "
                       "AND c.frames=a.frames");
    });
    for (const auto& row : rows) {
        // Guarded row by row, so a damaged stamp loses only its own reading.
        bestEffort("library", [&] {
            findings_.emplace(row.get<std::string>("relative_path"),
                              Finding{Verdict::verified, row.get<std::string>("fingerprint"),
                                      decodeJson<LibraryFileStamp>(row.get<std::string>("stamp")),
                                      RecordingRows::metadata(row)});
        });
    }
}

AudioFileChecks::Listing AudioFileChecks::listedState(const LibraryAsset& asset,
                                                      const SafeLibraryPaths::HeldFolder* folder) {
    std::optional<LibraryFileStamp> stamp;
    try {
        stamp = paths_.listedStamp(asset.path, folder);
        if (!stamp)
            return {AudioAvailability::missing};
        // A different size settles the matter without hashing: changedAudio becomes invalid.
        require(stamp->bytes == asset.bytes, changedAudio);
    } catch (const Error<LocalLibraryError>& error) {
        forgetReading(asset.path);
        return {availabilityAfter(error.code()), false, error.code() == unsafePath};
    }
    const auto finding = findingOf(asset.path);
    // Without a finding for exactly this stamp and fingerprint, the file is listed as available
    // for now and marked for a check.
    if (!finding || finding->stamp != stamp || finding->fingerprint != asset.fingerprint)
        return {AudioAvailability::available, true};
    // The cause may have passed, so an unreadable file is marked for another check even though its
    // stamp is the same.
    if (finding->verdict == Verdict::unreadable)
        return {AudioAvailability::unreadable, true};
    // A mismatch carries no metadata, so it never equals the asset's and comes out as invalid.
    return {finding->metadata == asset.metadata ? AudioAvailability::available : AudioAvailability::invalid};
}

void AudioFileChecks::schedule(std::span<const LibraryAsset> assets) {
    const std::scoped_lock lock(mutex_);
    if (stopped_.stop_requested())
        return;
    const auto waiting = queue_.size();
    // Files that are running or already queued are passed over. With two waiting, and three assets
    // of which one is running and one queued, the queue grows to three and one drain is posted.
    for (const auto& asset : assets)
        if (!running_.contains(keyOf(asset)) && queued_.insert(keyOf(asset)).second)
            queue_.push_back(asset);
    if (queue_.size() > waiting) {
        // Counted before the drain is posted, so isIdle() cannot report idle in between.
        ++pendingDrains_;
        worker_.post([this] { drainQueue(); });
    }
}

std::optional<AudioMetadata> AudioFileChecks::checkedMetadata(const LibraryAsset& asset, const std::stop_token& stop) {
    auto state = listedState(asset);
    if (state.needsCheck) {
        // Joins both reasons to stop. Only the caller's own cancellation throws afterwards; a
        // stopped library just yields nothing.
        std::stop_source either;
        const auto cancel = [&] { either.request_stop(); };
        const std::stop_callback byCaller(stop, cancel);
        const std::stop_callback byLibrary(stopped_.get_token(), cancel);
        runCheck(asset, either.get_token());
        announceChanges();
        throwIfCancelled(stop);
        // Asks again instead of using the check's own result, as another thread may have made the
        // check or the file may have changed since.
        state = listedState(asset);
    }
    const bool confirmed = !state.needsCheck && state.availability == AudioAvailability::available;
    return confirmed ? std::optional(asset.metadata) : std::nullopt;
}

void AudioFileChecks::forget(std::span<const LibraryPath> paths) {
    const std::scoped_lock lock(mutex_);
    for (const auto& path : paths) {
        findings_.erase(path.value());
        // Dropping the key is enough: nextCheck() skips queue entries that have none.
        std::erase_if(queued_, [&](const Key& key) { return key.first == path.value(); });
    }
}

void AudioFileChecks::forgetOrphans() {
    const auto rows = database_.read(
        [](SQLiteDatabase& db) { return db.column<std::string>("SELECT relative_path FROM audio_assets"); });
    const std::set<std::string> owned(rows.begin(), rows.end());
    std::unique_lock lock(mutex_);
    const auto dropped = std::erase_if(findings_, [&](const auto& entry) { return !owned.contains(entry.first); });
    lock.unlock();
    if (dropped == 0)
        return;
    // Compares with the table as it is now, not with the set read above, so assets added meanwhile
    // keep their readings.
    database_.write([](SQLiteDatabase& db) {
        db.run("DELETE FROM audio_file_checks WHERE relative_path NOT IN (SELECT relative_path FROM audio_assets)");
    });
}

void AudioFileChecks::setChangedHandler(std::function<void()> handler) {
    // announceChanges() holds this lock during the call, so once this returns the old handler is
    // no longer running on another thread.
    const std::scoped_lock lock(handlerMutex_);
    handler_ = std::move(handler);
}

void AudioFileChecks::stop() {
    stopped_.request_stop();
    setChangedHandler(nullptr);
}

bool AudioFileChecks::isIdle() const {
    const std::scoped_lock lock(mutex_);
    return pendingDrains_ == 0;
}

std::optional<AudioFileChecks::Finding> AudioFileChecks::findingOf(const LibraryPath& path) const {
    const std::scoped_lock lock(mutex_);
    const auto entry = findings_.find(path.value());
    return entry == findings_.end() ? std::nullopt : std::optional(entry->second);
}

void AudioFileChecks::forgetReading(const LibraryPath& path) {
    {
        const std::scoped_lock lock(mutex_);
        const auto entry = findings_.find(path.value());
        // Only verified findings have a database row. The others stay, so that record() can tell
        // whether a new failure is news.
        if (entry == findings_.end() || entry->second.verdict != Verdict::verified)
            return;
        findings_.erase(entry);
    }
    bestEffort("library", [&] {
        database_.write(
            [&](SQLiteDatabase& db) { db.run("DELETE FROM audio_file_checks WHERE relative_path=?", {path.value()}); });
    });
}

void AudioFileChecks::drainQueue() {
    while (const auto asset = nextCheck())
        runCheck(*asset, stopped_.get_token());
    announceChanges();
    // Counted down last, so the queue does not appear idle until changes have been announced.
    const std::scoped_lock lock(mutex_);
    --pendingDrains_;
}

std::optional<LibraryAsset> AudioFileChecks::nextCheck() {
    const std::scoped_lock lock(mutex_);
    while (!queue_.empty() && !stopped_.stop_requested()) {
        auto asset = std::move(queue_.front());
        queue_.pop_front();
        if (queued_.contains(keyOf(asset)))
            return asset;
    }
    return std::nullopt;
}

void AudioFileChecks::runCheck(const LibraryAsset& asset, const std::stop_token& stop) {
    const auto key = keyOf(asset);
    std::unique_lock lock(mutex_);
    // The key moves from queued to running under one lock. A queue entry left behind by a direct
    // check is skipped later.
    queued_.erase(key);
    if (!running_.insert(key).second) {
        // Someone else is checking this file, so wait for that result, or for a stop, rather than
        // read it twice.
        checkEnded_.wait(lock, stop, [&] { return !running_.contains(key); });
        return;
    }
    lock.unlock();
    // A cancelled check would look like an unreadable file, so its finding is dropped.
    if (const auto finding = examine(asset, stop); !stop.stop_requested())
        bestEffort("library", [&] { record(asset, finding); });
    lock.lock();
    // Released only after recording, so those who waited find the result in place.
    running_.erase(key);
    checkEnded_.notify_all();
}

AudioFileChecks::Finding AudioFileChecks::examine(const LibraryAsset& asset, const std::stop_token& stop) const {
    // Any exception below leaves this verdict. Without a stamp, the finding never matches a file
    // in listedState().
    Finding finding{Verdict::unreadable, asset.fingerprint};
    try {
        const auto file = paths_.readHandle(asset.path);
        const auto stamp = paths_.captureStamp(file);
        require(stamp.bytes == asset.bytes, changedAudio);
        finding.stamp = stamp;
        // Metadata is read only when the digest fits. A wrong digest and a file that is not audio
        // both end as a mismatch.
        const auto metadata = hashFile(file, stop) == asset.fingerprint ? readMetadata(file, stop) : std::nullopt;
        paths_.faults().reach(FileCheckFault::afterReading);
        // The file may have been changed or replaced while it was read, and then the reading would
        // not belong to this stamp.
        require(paths_.isUnchanged(asset.path, file, stamp), changedAudio);
        finding.verdict = metadata ? Verdict::verified : Verdict::mismatch;
        finding.metadata = metadata;
    } catch (const std::exception& error) {
        if (!isCancelled(error))
            logWarning("library", "{} could not be checked: {}", asset.path.value(), error.what());
    }
    return finding;
}

// False when the row that was checked is gone or different.
bool AudioFileChecks::store(const LibraryAsset& asset, const Finding& finding) {
    return database_.write([&](SQLiteDatabase& db) {
        const auto& path = asset.path.value();
        const bool isCurrent = db.exists("SELECT 1 FROM audio_assets a JOIN recordings r ON r.id=a.recording_id "
                                         "WHERE a.relative_path=? AND a.fingerprint=? AND a.byte_count=?",
                                         {path, asset.fingerprint, asset.bytes});
        // A finding without metadata deletes the earlier row, which would otherwise be loaded as
        // verified at the next start.
        if (const auto& read = finding.metadata; isCurrent && read)
            db.run(
                "INSERT OR REPLACE INTO audio_file_checks(relative_path,stamp,fingerprint,sample_rate,channels,frames) "
                "VALUES(?,?,?,?,?,?)",
                {path, Blob{encodeJson(finding.stamp)}, asset.fingerprint, read->sampleRate(), read->channelCount(),
                 read->frameCount()});
        else
            db.run("DELETE FROM audio_file_checks WHERE relative_path=?", {path});
        return isCurrent;
    });
}

void AudioFileChecks::record(const LibraryAsset& asset, const Finding& finding) {
    // A result that cannot be stored, say on a full disk, still holds for this run.
    bool isCurrent = true;
    bestEffort("library", [&] { isCurrent = store(asset, finding); });

    const std::scoped_lock lock(mutex_);
    // Taken out first, so that nothing remains for an asset whose row has changed.
    const auto previous = findings_.extract(asset.path.value());
    if (!isCurrent)
        return;
    // A first check that confirms the asset is no news, since the file was already listed as
    // available. Differing metadata or a recovery from an earlier failure is.
    if (finding.verdict == Verdict::verified)
        changed_ |= finding.metadata != asset.metadata || (previous && previous.mapped().verdict != Verdict::verified);
    else
        changed_ |= !finding.stamp || !previous || previous.mapped() != finding;
    findings_.emplace(asset.path.value(), finding);
}

void AudioFileChecks::announceChanges() {
    std::unique_lock lock(mutex_);
    // While files are queued, changed_ keeps its value, so the changes of a batch are announced
    // together at its end.
    if (!queued_.empty() || !std::exchange(changed_, false))
        return;
    // Released before the call, so the handler can use methods that take this lock.
    lock.unlock();
    const std::scoped_lock handlerLock(handlerMutex_);
    if (handler_ && !stopped_.stop_requested())
        bestEffort("library", handler_);
}

} // namespace orvane
