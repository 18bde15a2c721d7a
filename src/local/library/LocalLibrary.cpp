/*
 * Opens one library folder with its database, settles what an earlier run left half done, and then
 * serves listing, edits and verified audio from the two together. Edits are single database
 * writes, so a failure inside one is meant to leave no recording changed. Calls that hand out
 * audio read the recording's row, prove the file against it, and mostly return a closure or
 * descriptor that can repeat the check later against the current row. Those closures hold the
 * database queue by shared pointer instead of the library itself, so they stay usable after the
 * library object is gone.
 */
#include "local/library/LocalLibrary.h"

#include "base/Log.h"
#include "local/export/ExportStaging.h"
#include "local/library/AudioFileChecks.h"
#include "local/library/AudioImport.h"
#include "local/library/DeletionRecovery.h"
#include "local/library/ImportRecovery.h"
#include "local/library/LibraryMigrations.h"
#include "local/library/RecordingEdits.h"
#include "local/library/RecordingRows.h"
#include "local/library/WaveformCache.h"
#include "local/post/PostRecovery.h"
#include "local/speakers/SpeakerRunRows.h"

namespace orvane {

namespace {

using enum LocalLibraryError;

constexpr std::chrono::seconds busyTimeout(5);

// A database that is empty or gone, beside saved audio, has lost what it held: a new database in its place would name
// none of the recordings, so it is refused like a damaged one, and what is left of it (a journal) stays as it is.
// Only a library that holds nothing starts afresh.
void refuseLostDatabase(const SafeLibraryPaths& paths) {
    const auto file = paths.root() / libraryDatabaseName;
    std::error_code error;
    const auto status = std::filesystem::symlink_status(file, error);
    // The status is taken without following links, so a symbolic link under this name counts as
    // neither missing nor empty and is left to the opening code. A status or size that cannot be
    // read does not count as lost either. For example, a regular file of 0 bytes is lost, and one
    // of 4096 bytes is not, whatever it contains.
    const bool lost =
        status.type() == std::filesystem::file_type::not_found ||
        (std::filesystem::is_regular_file(status) && std::filesystem::file_size(file, error) == 0 && !error);
    if (lost && paths.holdsSavedAudio())
        throw LostDatabase();
}

// The check comes before the queue is made, because migrating would fill an empty or missing file
// with a new schema, and the loss could then no longer be seen.
std::shared_ptr<DatabaseQueue> openDatabase(const SafeLibraryPaths& paths) {
    refuseLostDatabase(paths);
    auto database = std::make_shared<DatabaseQueue>(paths.root() / libraryDatabaseName, busyTimeout);
    database->migrate(libraryMigrations());
    return database;
}

// The launch-time passes of all stores whose leftovers must be settled before anything is listed, in their order.
RecoveryReport recoverInterruptedWork(DatabaseQueue& database, const SafeLibraryPaths& paths) {
    // An analysis that a crash left running would block corrections and the deletion of its recording.
    bestEffort("speakers", [&] { database.write(SpeakerRunRows::cancelAll); });
    // Not wrapped in bestEffort, unlike its neighbours: an exception from here, or from the two
    // deletion passes below, leaves the constructor, and the library does not open.
    auto report = recoverImports(database, paths);
    bestEffort("deletion", [&] { report.erasuresUndone = RecordingDeletion::undone(database, paths); });
    const bool deletionsSettled = RecordingDeletion::recover(database, paths);
    bestEffort("library", [&] { report.interruptedPostJobs = recoverPostJobs(database, paths); });
    // The cleanup stands first in the condition so that it runs whatever recover() returned; with
    // the operands swapped, an unsettled deletion would skip it. If recover() gave false and the
    // cleanup true, the report still says pending.
    report.deletionCleanupPending = !RecordingDeletion::finishCleanup(database, paths) || !deletionsSettled;
    bestEffort("export", [&] { report.keptExportFiles = ExportStaging::settleAbandoned(paths); });
    return report;
}

LibraryAsset readAsset(DatabaseQueue& database, const Uuid& id) {
    return database.read([&](SQLiteDatabase& db) { return RecordingRows::asset(db, id); });
}

std::optional<std::int64_t> readEpoch(DatabaseQueue& database, const Uuid& id) {
    return database.read([&](SQLiteDatabase& db) { return RecordingRows::epoch(db, id); });
}

// Runs `call`, and reports the error `from` as `to`.
void renamingError(NamedEnum auto from, NamedEnum auto to, const auto& call) {
    try {
        call();
    } catch (const std::exception& error) {
        // A match leaves as `to` from this line; any other exception goes on unchanged through the
        // bare throw, which keeps its dynamic type for handlers further up.
        require(!isError(error, from), to);
        throw;
    }
}

} // namespace

// The initialisers run in the order in which the header declares the members, and each uses
// earlier ones, so reordering the declarations would break this. Recovery runs before the
// reattachment hook is set. The hook captures the Reattachment and not `this`, since the queue can
// live longer. Reattachment in turn refers to the queue by plain reference: a shared pointer there
// would form a cycle with the hook, and neither would be freed.
LocalLibrary::LocalLibrary(const Path& root)
    : paths_(root),
      database_(openDatabase(paths_)),
      fileChecks_(std::make_unique<AudioFileChecks>(*database_, paths_)),
      recovery_(recoverInterruptedWork(*database_, paths_)),
      reattachment_(std::make_shared<Reattachment>(paths_, *database_)) {
    // A library whose mount was lost and is back is taken up again by the next call that reads or writes it, as a
    // launch would; while it is away, that call fails as cut off. The queue may outlive the library.
    database_->setBeforeUse([reattachment = reattachment_] { reattachment->reattach(); });
}

// Defined here because the header only forward-declares AudioFileChecks, and the unique_ptr needs
// the complete type to destroy it.
LocalLibrary::~LocalLibrary() = default;

std::vector<LocalRecording> LocalLibrary::items(bool deleted) {
    std::vector<LibraryAsset> due;
    // Held for the whole listing and passed to the state check of each row.
    const SafeLibraryPaths::HeldFolder audio(paths_, LibraryFolder::Audio);
    const RecordingRows::AvailabilityRule rule = [&](const LibraryAsset& asset) {
        const auto state = fileChecks_->listedState(asset, &audio);
        // Shown as a damaged row, without the format that the row claims for its file.
        require(!state.refused, unsafePath);
        // Only collected here and scheduled once the list is complete. The caller gets the
        // availability known now, and a later result is announced through the changed handler.
        if (state.needsCheck)
            due.push_back(asset);
        return state.availability;
    };
    std::vector<LocalRecording> recordings;
    // The rows come from one read that has ended before the loop body runs, so the files are
    // looked at outside the database call. A row for which snapshot() gives nothing is left out of
    // the list.
    for (const auto& row : database_->read([&](SQLiteDatabase& db) { return RecordingRows::list(db, deleted); }))
        if (auto recording = RecordingRows::snapshot(row, paths_, rule))
            recordings.push_back(std::move(*recording));
    bestEffort("library", [this] { fileChecks_->forgetOrphans(); });
    fileChecks_->schedule(due);
    return recordings;
}

int LocalLibrary::deletedCount() const {
    return database_->read([](SQLiteDatabase& db) {
        return db.value<int>("SELECT COUNT(*) FROM recordings WHERE deleted_at IS NOT NULL").value_or(0);
    });
}

void LocalLibrary::setFileChecksChangedHandler(std::function<void()> handler) {
    fileChecks_->setChangedHandler(std::move(handler));
}

void LocalLibrary::stopFileChecks() {
    fileChecks_->stop();
}

ImportedRecording LocalLibrary::importAudio(const Path& source, const std::optional<std::string>& title,
                                            const std::stop_token& stop, const ImportFractionHandler& progress) {
    return runImport(*database_, paths_, {.source = source, .title = title, .decodesWhole = true}, stop, progress);
}

void LocalLibrary::rename(const Uuid& id, std::string_view title) {
    // Built before the write, so that a title refused by this type starts no write at all.
    const RecordingTitle accepted(title);
    database_->write([&](SQLiteDatabase& db) { RecordingEdits::rename(db, id, accepted); });
}

void LocalLibrary::setFavorite(bool isFavorite, const std::set<Uuid>& ids) {
    database_->write([&](SQLiteDatabase& db) {
        for (const auto& id : ids)
            RecordingEdits::setFavorite(db, id, isFavorite);
    });
}

void LocalLibrary::softDelete(const Uuid& id) {
    database_->write([&](SQLiteDatabase& db) { RecordingEdits::trash(db, id, Date::now()); });
}

void LocalLibrary::restore(const Uuid& id) {
    database_->write([&](SQLiteDatabase& db) { RecordingEdits::restore(db, id); });
}

// Works on copies and stamps them all with one moment, the same that goes into the rows. The
// returned values therefore match what is now stored, which restore() needs, since it checks each
// snapshot against its row before it changes anything. If one check fails, the exception leaves
// the write and no list is returned.
std::vector<LocalRecording> LocalLibrary::softDelete(std::span<const LocalRecording> recordings) {
    const auto moment = Date::now();
    std::vector<LocalRecording> trashed(recordings.begin(), recordings.end());
    database_->write([&](SQLiteDatabase& db) {
        for (auto& recording : trashed) {
            RecordingRows::checkSnapshot(db, recording);
            RecordingEdits::trash(db, recording.id, moment);
            recording.deletedAt = moment;
        }
    });
    return trashed;
}

void LocalLibrary::restore(std::span<const LocalRecording> recordings) {
    database_->write([&](SQLiteDatabase& db) {
        for (const auto& recording : recordings) {
            RecordingRows::checkSnapshot(db, recording);
            RecordingEdits::restore(db, recording.id);
        }
    });
}

LibraryAsset LocalLibrary::asset(const Uuid& id) const {
    return readAsset(*database_, id);
}

// Relies on the listed state and does not hash the file here. If that state is due for a check,
// the answer is still given and the check is queued for this one asset.
PostSourceInfo LocalLibrary::postSourceInfo(const Uuid& id) {
    const auto audio = asset(id);
    const auto state = fileChecks_->listedState(audio);
    require(state.availability == AudioAvailability::available, changedAudio);
    if (state.needsCheck)
        fileChecks_->schedule({&audio, 1});
    return {id, audio.metadata, audio.fingerprint};
}

std::shared_ptr<SpeakerAudioDescriptor> LocalLibrary::ownedAudioDescriptor(const Uuid& id, bool verify,
                                                                           const std::stop_token& stop) const {
    const auto audio = asset(id);
    // The descriptor carries this closure to ask again whether the row is still the one it was
    // made from. A row that is gone or trashed gives notFound, which is renamed, and a row that
    // differs fails directly, so both reach the caller as SpeakerError::invalidSource.
    auto descriptor = std::make_shared<SpeakerAudioDescriptor>(id, audio, paths_, [database = database_, id, audio] {
        renamingError(notFound, SpeakerError::invalidSource,
                      [&] { require(readAsset(*database, id) == audio, SpeakerError::invalidSource); });
    });
    if (verify)
        descriptor->validate(true, stop);
    return descriptor;
}

Path LocalLibrary::audioURL(const Uuid& id, const std::stop_token& stop) const {
    return postSource(id, stop).url;
}

PostSource LocalLibrary::postSource(const Uuid& id, const std::stop_token& stop) const {
    const VerifiedAudioFile file(paths_, asset(id), stop);
    return {{id, file.asset().metadata, file.asset().fingerprint}, paths_.url(file.asset().path)};
}

// The verified file is shared between the result and its closure, so it stays open as long as
// either is kept. The closure checks the folder, then the row, then the file; notFound from
// reading the row passes through unrenamed.
ExportSource LocalLibrary::exportSource(const Uuid& id, const std::stop_token& stop) const {
    const auto file = std::make_shared<VerifiedAudioFile>(paths_, asset(id), stop);
    const auto validate = [paths = paths_, database = database_, id, file] {
        renamingError(SpeakerError::invalidSource, changedAudio, [&] { paths.validateRootIdentity(); });
        require(readAsset(*database, id) == file->asset(), changedAudio);
        file->requireUnchanged();
    };
    // Run once at once, because the row or the folder may have changed while the whole file was
    // being read.
    validate();
    return {file, validate};
}

std::shared_ptr<SpeakerAudioDescriptor> LocalLibrary::speakerAudio(const Uuid& id, const std::stop_token& stop) const {
    auto descriptor = ownedAudioDescriptor(id, true, stop);
    renamingError(invalidAudio, SpeakerError::invalidSource, [&] {
        // A trial opening through the same kind of handle that playback uses, thrown away
        // afterwards. Audio that cannot be opened, or whose metadata differs from the row's, is
        // refused here and not in the middle of the speaker work.
        const DescriptorAudioFile trial(descriptor->openPlaybackHandle(), stop);
        require(trial.metadata() == descriptor->source().metadata, SpeakerError::invalidSource);
    });
    return descriptor;
}

VerifiedPlaybackAudio LocalLibrary::playbackAudio(const Uuid& id, const std::stop_token& stop) const {
    // The epoch is read before the file is verified, so a change during that long read is noticed
    // too. If it was 4 here and the row later says 5, the authority fails with changedAudio. The
    // test of `epoch` itself matters because two empty optionals compare equal, and a missing
    // recording would otherwise pass.
    const auto authority = [database = database_, id, epoch = readEpoch(*database_, id)] {
        require(epoch && readEpoch(*database, id) == epoch, changedAudio);
    };
    const auto descriptor = ownedAudioDescriptor(id, true, stop);
    throwIfCancelled(stop);
    // Repeats the check without the full read, as time has passed since the row was compared.
    descriptor->validate(false);
    return {descriptor->source(), descriptor, authority};
}

LostDatabase::LostDatabase()
    : Error(invalidRecord, 0, "the library database is empty or missing, but the library holds saved audio") {}

std::vector<KeptRecording> LocalLibrary::unshareKeptErasures() const {
    // A copy, so recoveryReport() goes on telling what the launch found. When nothing is owed, the
    // database is not touched.
    auto kept = recovery_.erasuresUndone;
    if (std::ranges::none_of(kept, &KeptRecording::unshareOwed))
        return kept;
    const bool unshared = RecordingDeletion::unshareKept(*database_, paths_);
    for (auto& recording : kept)
        if (std::exchange(recording.unshareOwed, !unshared))
            recording.unshared = unshared;
    return kept;
}

std::set<Uuid> LocalLibrary::erasuresOwingUnsharing() const {
    return RecordingDeletion::owedUnsharing(*database_, paths_);
}

bool LocalLibrary::reattach() const {
    return reattachment_->reattach();
}

bool LocalLibrary::Reattachment::reattach() {
    const std::scoped_lock lock(mutex);
    // The folder is tried first on each call, even if the flag is already set. Should reconnect()
    // throw, the flag stays true, so the next call tries the database again although the folder no
    // longer needs reattaching. Only the call that completes both returns true.
    databaseLeftBehind = paths.reattach() || databaseLeftBehind;
    if (!databaseLeftBehind)
        return false;
    database.reconnect();
    databaseLeftBehind = false;
    return true;
}

bool isWrittenByNewerVersion(const std::exception& error) {
    return isError(error, DatabaseError::newerSchema);
}

bool isDamagedDatabase(const std::exception& error) {
    // The cast gives null for other exception types, so a LostDatabase is not reported as damaged;
    // callers ask isLostDatabase() for that.
    const auto* database = dynamic_cast<const SQLiteError*>(&error);
    return database && database->isDamaged();
}

bool isLostDatabase(const std::exception& error) {
    return dynamic_cast<const LostDatabase*>(&error) != nullptr;
}

WaveformSnapshot LocalLibrary::waveform(const Uuid& id, const std::stop_token& stop,
                                        const std::function<void(double)>& progress) const {
    // The file is verified before the cache is asked, so even a cached waveform costs a full read,
    // and it is looked up for the asset just proved.
    VerifiedAudioFile file(paths_, asset(id), stop);
    if (auto cached = WaveformCache::find(paths_, id, file.asset()))
        return std::move(*cached);
    auto snapshot = WaveformCache::compute(file, stop, progress);
    throwIfCancelled(stop);
    // Within one read, so that no deletion gets between the check and the write and leaves a waveform behind.
    database_->read([&](SQLiteDatabase& db) {
        // The row and the file are compared again because computing took time. A mismatch throws
        // out of the read, and the finished snapshot is neither stored nor returned.
        require(RecordingRows::asset(db, id) == file.asset(), changedAudio);
        file.requireUnchanged();
        paths_.validateRootIdentity();
        // The waveform is right whether or not it is kept: a cache that cannot be written, as on a full disk, costs
        // only the time to compute it again.
        bestEffort("library", [&] { WaveformCache::store(paths_, id, snapshot); });
    });
    return snapshot;
}

} // namespace orvane
