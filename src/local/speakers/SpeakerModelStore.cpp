/*
 * Installs, leases and removes one speaker model, keeping a row in SQLite in step with the folders
 * on disk. An install holds "operation.lock", journals a new owner and generation, downloads into
 * staging, verifies, renames to versions and then marks the row ready. Removal marks the row
 * first, deletes the folders and then clears the row, so a crash at any step leaves a row that
 * tells the next install what to finish. Leases hold "consumers.lock" shared, and deletion needs
 * it exclusively. Updates of the state name the generation they expect, so an operation that was
 * overtaken changes nothing.
 */
#include "local/speakers/SpeakerModelStore.h"

#include "base/ContentMismatch.h"
#include "base/Error.h"
#include "base/Log.h"
#include "base/ScopeExit.h"
#include "base/Sha256.h"
#include "core/speakers/SpeakerError.h"
#include "local/speakers/SpeakerModelFiles.h"
#include "platform/database/SQLiteDatabase.h"

#include <limits>

namespace orvane {

namespace {

using Fault = SpeakerModelFault;
using Point = SpeakerModelFault::Point;

// The state is a single row, held to id 1 by the CHECK. INSERT OR IGNORE leaves an existing row
// alone, so the script can run at each start.
constexpr std::string_view schema = R"(
    CREATE TABLE IF NOT EXISTS model_state(id INTEGER PRIMARY KEY CHECK(id=1), state TEXT NOT NULL,
        digest TEXT NOT NULL, generation INTEGER NOT NULL, owner TEXT, phase TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS model_files(path TEXT PRIMARY KEY, size INTEGER NOT NULL, hash TEXT NOT NULL,
        complete INTEGER NOT NULL);
    INSERT OR IGNORE INTO model_state VALUES(1,'absent','',0,NULL,'');
)";
// The first line of a Git LFS pointer file, which a download may give instead of the model.
constexpr std::string_view lfsPointer = "version https://git-lfs.github.com/spec/v1";
// More than the 42 characters of the pointer line, so the whole line fits even when it arrives in
// several pieces.
constexpr std::size_t prefixBytes = 128;
// Checked before a generation is raised, so that adding 1 cannot overflow.
constexpr auto largestGeneration = std::numeric_limits<std::int64_t>::max();

// With no fault set, the optional differs from every point and the call does nothing.
void stopAt(const std::optional<Fault>& fault, Fault point) {
    require(fault != point, SpeakerError::unavailable);
}

// One connection, used by one caller at a time and never across a wait for anything else.
class Database {
public:
    // Holds the mutex for as long as the object lives. The mutex is not recursive, so a second
    // Database made on the same thread meanwhile would deadlock.
    Database(std::mutex& mutex, SQLiteDatabase& database) : lock_(mutex), database_(database) {}

    SQLiteDatabase* operator->() const { return &database_; }

    // IMMEDIATE takes SQLite's write lock at the start, so what the step reads cannot be changed
    // by another connection before it writes. The rollback is dismissed after COMMIT has
    // succeeded, so a throw from the step or from COMMIT itself undoes the work.
    template <class Step>
    auto transaction(Step step) {
        database_.execute("BEGIN IMMEDIATE");
        ScopeExit rollback([this] { bestEffort("speakers", [this] { database_.execute("ROLLBACK"); }); });
        if constexpr (std::is_void_v<decltype(step())>) {
            step();
            database_.execute("COMMIT");
            rollback.dismiss();
        } else {
            auto result = step();
            database_.execute("COMMIT");
            rollback.dismiss();
            return result;
        }
    }

private:
    std::scoped_lock<std::mutex> lock_;
    SQLiteDatabase& database_;
};

} // namespace

struct SpeakerModelStore::Record {
    SpeakerModelState state = SpeakerModelState::absent;
    std::string digest;
    std::int64_t generation = 0;
    std::optional<Uuid> owner;
    std::string phase;

    // Fails with invalidModel on a row that does not make sense, instead of passing it off as
    // absent, which would lose track of folders still on disk.
    static Record read(SQLiteDatabase& database) {
        const auto row = database.firstRow("SELECT * FROM model_state WHERE id=1");
        require(row.has_value(), SpeakerError::invalidModel);
        const auto& ownerValue = (*row)["owner"];
        // The fallbacks -1 and "?" are values that the check below refuses. The fallback for the
        // state would pass, which is why the state is looked up again there.
        Record record{.state = row->find<SpeakerModelState>("state").value_or(SpeakerModelState::absent),
                      .digest = row->find<std::string>("digest").value_or(""),
                      .generation = row->find<std::int64_t>("generation").value_or(-1),
                      .owner = row->find<Uuid>("owner"),
                      .phase = row->find<std::string>("phase").value_or("?")};
        // An owner that is not NULL but does not parse is refused too. Any state but absent needs
        // an owner and a well-formed digest, since they name the folders.
        require(row->find<SpeakerModelState>("state").has_value() && record.generation >= 0 &&
                    (ownerValue.isNull() || record.owner) &&
                    (record.state == SpeakerModelState::absent || (record.owner && isSha256Hex(record.digest))) &&
                    isOneOf(record.phase, "", "install", "remove"),
                SpeakerError::invalidModel);
        return record;
    }
};

// What cancel() needs to reach a running install. The transport belongs to the caller of install()
// and is valid while operation_ points here.
struct SpeakerModelStore::Operation {
    std::stop_source stop;
    SpeakerModelTransport* transport = nullptr;
};

// One attempt to install, on the caller's thread, with "operation.lock" held throughout.
class SpeakerModelStore::Install {
public:
    Install(SpeakerModelStore& store, SpeakerModelTransport& transport, const Progress& progress, std::stop_token stop,
            const std::optional<Fault>& fault)
        : store_(store),
          transport_(transport),
          progress_(progress ? progress : [](std::int64_t, std::int64_t) {}),
          stop_(std::move(stop)),
          fault_(fault) {}

    // Takes over the previous owner and generation first, so that resume() can publish under them
    // and a failure before fresh() marks the old attempt pending.
    void run(const Record& previous) {
        owner_ = previous.owner;
        generation_ = previous.generation;
        try {
            throwIfCancelled(stop_);
            if (!previous.owner || !resume(*previous.owner))
                fresh();
        } catch (...) {
            markPending();
            throw;
        }
    }

private:
    const SpeakerModelFiles& files() const { return *store_.files_; }
    Database database() const { return {*store_.databaseMutex_, *store_.database_}; }
    const std::string& digest() const { return store_.digest_; }

    // Completes an attempt that got far enough, or clears away what it left. True when the model is ready.
    bool resume(const Uuid& owner) {
        // The folder was renamed but the row not yet marked ready: the attempt stopped between
        // activate() and publish(). Only the check and the publishing are left.
        if (files().exists(SpeakerModelFiles::versions, digest())) {
            files().verify(files().openModel(SpeakerModelFiles::versions, owner, digest()), owner, digest(),
                           store_.manifest_);
            publish();
            return true;
        }
        if (!files().exists(SpeakerModelFiles::staging, owner.string()))
            return false;
        // All files were journaled as complete, but the rename had not happened. The files are
        // verified again, as the journal alone does not prove what is on disk now.
        if (allFilesComplete()) {
            const auto model = files().openModel(SpeakerModelFiles::staging, owner, digest());
            files().verify(model, owner, digest(), store_.manifest_);
            throwIfCancelled(stop_);
            files().activate(model, owner, digest());
            publish();
            return true;
        }
        // A partial download is not continued file by file; the folder goes and fresh() starts
        // over.
        files().remove(SpeakerModelFiles::staging, owner, digest());
        return false;
    }

    // Starts a new attempt under a new owner. With generation 4 in the row, the journal writes 5
    // on condition that 4 is still there. If that fails, markPending() looks for 5, finds no such
    // row and leaves the other party's state alone.
    void fresh() {
        require(generation_ < largestGeneration, SpeakerError::resourceLimit);
        const auto expected = generation_;
        owner_ = Uuid::random();
        generation_ = expected + 1;
        beginJournal(expected);
        stopAt(fault_, Fault::afterJournal());

        // Made after the journal has been committed, so that a folder left by a crash has its
        // owner in the row, where resume() and removeOwned() look for it.
        const auto model = files().makeStaging(*owner_, digest());
        const auto total = store_.manifest_.totalBytes();
        std::int64_t done = 0;
        progress_(0, total);
        int index = 0;
        for (const auto& file : store_.manifest_.files()) {
            receive(model, file, done);
            completeFile(file);
            // Raised once the file is complete; during a file, receive() adds its own count. For
            // files of 10 and 20 bytes, progress starts at 0 of 30, stands at 10 after the first
            // and at 15 when 5 bytes of the second are in.
            done += file.size;
            progress_(done, total);
            stopAt(fault_, Fault::afterFile(++index));
        }
        files().verify(model, *owner_, digest(), store_.manifest_);
        // The last point at which a stop is heeded. Once the folder is renamed, publishing follows
        // without another check.
        throwIfCancelled(stop_);
        stopAt(fault_, Fault::beforeActivate());
        files().activate(model, *owner_, digest());
        stopAt(fault_, Fault::afterActivate());
        publish();
    }

    // Downloads one file into staging. It returns after the content has matched and has been
    // synced, which is what allows completeFile() to record it.
    void receive(const FileDescriptor& model, const SpeakerModelFile& file, std::int64_t done) {
        throwIfCancelled(stop_);
        auto handle = files().create(file.path, model, *owner_, digest());
        ExpectedContent content(file.size, file.sha256);
        std::string prefix;
        const auto consume = [&](std::string_view piece) {
            throwIfCancelled(stop_);
            require(piece.size() <= SpeakerModelTransport::largestPiece, SpeakerError::cancelled);
            // Asked again for each piece, so that an attempt whose row has passed to another
            // owner, generation or state stops before it writes more.
            database().transaction([&] { checkOwner(); });
            // Taken before add() counts the piece: with 4096 bytes received, the next piece is
            // written at 4096.
            const auto offset = content.received();
            // Comes before the write, so a piece that is refused does not reach the file.
            require(content.add(piece), SpeakerError::resourceLimit);
            // Collects the start of the file across pieces. If the pointer line comes as 20 and
            // then 30 bytes, the first test fails to match and the second, on 50 bytes, finds it.
            // Once 128 bytes are held, the test is skipped.
            if (prefix.size() < prefixBytes) {
                prefix.append(piece.substr(0, prefixBytes - prefix.size()));
                require(!prefix.starts_with(lfsPointer), SpeakerError::invalidModel);
            }
            handle.writeAt(piece, offset);
            progress_(done + content.received(), store_.manifest_.totalBytes());
        };
        transport_.download({store_.manifest_.url(file), file}, consume, stop_);
        // A download may return early because of a stop; without this check the short file would
        // be reported as an invalid model.
        throwIfCancelled(stop_);
        requireMatch(content.matches(), SpeakerError::invalidModel);
        handle.sync();
        handle.close();
    }

    // Call inside a transaction: it uses the connection directly, because the caller's Database
    // already holds the mutex.
    void checkOwner() {
        const auto record = Record::read(*store_.database_);
        require(record.owner == owner_ && record.generation == generation_ &&
                    record.state == SpeakerModelState::downloading,
                SpeakerError::conflict);
    }

    // Claims the row if its generation is still the expected one, and replaces the file list in
    // the same transaction, so the list belongs to the generation in the row.
    void beginJournal(std::int64_t expected) {
        database().transaction([&] {
            require(store_.database_->run("UPDATE model_state SET state='downloading', digest=?, generation=?, "
                                          "owner=?, phase='install' WHERE id=1 AND generation=?",
                                          {digest(), generation_, *owner_, expected}) == 1,
                    SpeakerError::conflict);
            store_.database_->run("DELETE FROM model_files");
            for (const auto& file : store_.manifest_.files())
                store_.database_->run("INSERT INTO model_files VALUES(?,?,?,0)", {file.path, file.size, file.sha256});
        });
    }

    void completeFile(const SpeakerModelFile& file) {
        database().transaction([&] {
            checkOwner();
            store_.database_->run("UPDATE model_files SET complete=1 WHERE path=?", {file.path});
        });
    }

    // Compares by position, so it relies on the manifest giving its files in path order. A
    // difference in count, path, size or hash means that the attempt cannot be completed as it is.
    bool allFilesComplete() {
        const auto rows = database()->rows("SELECT * FROM model_files WHERE complete=1 ORDER BY path");
        const auto& expected = store_.manifest_.files();
        if (rows.size() != expected.size())
            return false;
        for (std::size_t index = 0; index < rows.size(); ++index) {
            const auto& row = rows[index];
            if (row.find<std::string>("path") != expected[index].path ||
                row.find<std::int64_t>("size") != expected[index].size ||
                row.find<std::string>("hash") != expected[index].sha256)
                return false;
        }
        return true;
    }

    // Matches on the phase and not on the state, because resume() publishes from a row that may be
    // pending.
    void publish() {
        database().transaction([&] {
            require(store_.database_->run("UPDATE model_state SET state='ready', phase='' WHERE id=1 AND "
                                          "generation=? AND owner=? AND digest=? AND phase='install'",
                                          {generation_, *owner_, digest()}) == 1,
                    SpeakerError::conflict);
        });
    }

    // Leaves the phase at "install", so that the next run can resume. It does not throw, so the
    // caller gets the error that ended the attempt. If this write fails too, the row stays at
    // downloading, which snapshot() reports as pending once the lock is free.
    void markPending() noexcept {
        if (owner_)
            bestEffort("speakers", [&] {
                database().transaction([&] {
                    store_.database_->run("UPDATE model_state SET state='pending' WHERE id=1 AND generation=? AND "
                                          "owner=? AND state!='ready'",
                                          {generation_, *owner_});
                });
            });
    }

    SpeakerModelStore& store_;
    SpeakerModelTransport& transport_;
    const Progress progress_;
    const std::stop_token stop_;
    const std::optional<Fault> fault_;
    // The owner and generation that the row must hold for this attempt's writes: those of the
    // previous attempt until fresh() replaces them.
    std::optional<Uuid> owner_;
    std::int64_t generation_ = 0;
};

SpeakerModelLease::SpeakerModelLease(Path directory, SpeakerModelManifest manifest, std::string digest,
                                     FileDescriptor consumer, std::function<void()> check)
    : directory_(std::move(directory)),
      manifest_(std::move(manifest)),
      digest_(std::move(digest)),
      check_(std::move(check)),
      consumer_(std::move(consumer)) {}

// Fails with modelMissing after release(). The check rereads the row and verifies the files, and
// holding the mutex throughout keeps release() from giving up the lock in the middle of it.
void SpeakerModelLease::verify() const {
    std::scoped_lock lock(mutex_);
    require(static_cast<bool>(consumer_), SpeakerError::modelMissing);
    check_();
}

// Putting an empty descriptor in place closes the shared lock. Calling it again changes nothing.
void SpeakerModelLease::release() {
    std::scoped_lock lock(mutex_);
    consumer_ = FileDescriptor();
}

// The digest and the allowed paths are taken from manifest_, as the parameter has been moved from,
// so manifest_ must be declared before digest_ and files_.
SpeakerModelStore::SpeakerModelStore(const Path& root, SpeakerModelManifest manifest)
    : manifest_(std::move(manifest)),
      digest_(manifest_.digest()),
      files_(std::make_shared<SpeakerModelFiles>(root, manifest_.allowedPaths())),
      databaseMutex_(std::make_shared<std::mutex>()) {
    root_ = files_->root();
    database_ = std::make_shared<SQLiteDatabase>(files_->databasePath(), SQLiteDatabase::Access::readWrite);
    // Commits must reach the disk before the next step on the folders, or the journal could fall
    // behind them after a power failure.
    database_->execute("PRAGMA synchronous=FULL");
    Database(*databaseMutex_, *database_).transaction([&] { database_->execute(schema); });
    // SQLite opened the database by path, not from the open folder, so the path is checked again
    // afterwards.
    files_->verifyRoot();
    files_->parent(SpeakerModelFiles::versions);
}

// A running install uses this store, so its end is awaited before the members go.
SpeakerModelStore::~SpeakerModelStore() {
    cancel();
}

SpeakerModelStore::Record SpeakerModelStore::record() {
    Database database(*databaseMutex_, *database_);
    return Record::read(*database_);
}

FileDescriptor SpeakerModelStore::operationLock() {
    auto held = files_->lock("operation.lock", true);
    require(held.has_value(), SpeakerError::busy);
    return std::move(*held);
}

void SpeakerModelStore::verifyVersion(const Record& record) const {
    require(record.digest == digest_ && record.owner && isSha256Hex(record.digest), SpeakerError::invalidModel);
    files_->verify(files_->openModel(SpeakerModelFiles::versions, *record.owner, digest_), *record.owner, digest_,
                   manifest_);
}

// Corrects what the row says by what can be seen. Ready is verified on each call, so a damaged
// model comes out as an error and not as a state.
SpeakerModelSnapshot SpeakerModelStore::snapshot() {
    const auto stored = record();
    auto state = stored.state;
    if (isOneOf(state, SpeakerModelState::downloading, SpeakerModelState::removing)) {
        bool here = false;
        {
            std::scoped_lock lock(mutex_);
            here = operation_ != nullptr;
        }
        // Downloading or removing holds true while somebody works on it. If this store runs no
        // install and the lock can be had, the work was broken off. The lock is released again at
        // the end of the condition.
        if (!here && files_->lock("operation.lock", true))
            state = SpeakerModelState::pending;
    } else if (isOutOfDate(stored)) {
        state = SpeakerModelState::pending;
    } else if (state == SpeakerModelState::ready) {
        verifyVersion(stored);
    }
    return {state, stored.digest, state == SpeakerModelState::ready ? manifest_.totalBytes() : 0, stored.generation};
}

std::shared_ptr<SpeakerModelLease> SpeakerModelStore::lease() {
    // Taken before the row is read. The other way round, a removal could delete the model between
    // the reading and the locking.
    auto consumer = files_->lock("consumers.lock", false);
    require(consumer.has_value(), SpeakerError::busy);
    const auto leased = record();
    require(leased.state == SpeakerModelState::ready && leased.digest == digest_ && leased.owner,
            SpeakerError::modelMissing);
    verifyVersion(leased);
    // Captures shared pointers and copies instead of this, so the lease can outlive the store.
    auto check = [files = files_, mutex = databaseMutex_, database = database_, leased, digest = digest_,
                  manifest = manifest_] {
        // The mutex is released when this inner function returns, so the slow file check does not
        // hold up the database.
        const auto now = [&] {
            std::scoped_lock lock(*mutex);
            return Record::read(*database);
        }();
        // The generation matters although the lease blocks deletion: prepareUninstall(), or a
        // removal that ends as busy, raises it while the files are still there, and from then on
        // the lease fails with modelMissing.
        require(now.state == SpeakerModelState::ready && now.generation == leased.generation &&
                    now.owner == leased.owner && now.digest == digest,
                SpeakerError::modelMissing);
        files->verify(files->openModel(SpeakerModelFiles::versions, *leased.owner, digest), *leased.owner, digest,
                      manifest);
    };
    return std::shared_ptr<SpeakerModelLease>(new SpeakerModelLease(
        root_ / SpeakerModelFiles::versions / digest_, manifest_, digest_, std::move(*consumer), std::move(check)));
}

bool SpeakerModelStore::isOutOfDate(const Record& record) const {
    return record.state != SpeakerModelState::absent && record.digest != digest_;
}

// Call with "operation.lock" held. The consumers' lock is tried and dropped first, so that a lease
// in use gives busy before removeOwned() has raised the generation and made that lease invalid.
void SpeakerModelStore::retire(const std::optional<SpeakerModelFault>& fault) {
    require(files_->lock("consumers.lock", true).has_value(), SpeakerError::busy);
    logInfo("speakers", "Removing a speaker model of an earlier version, or one whose removal stopped");
    removeOwned(fault, false);
}

// False means intact, true means damaged and free to replace. Other failures, such as an
// unavailable file system, are thrown on, so they do not lead to a deletion.
bool SpeakerModelStore::repairable(const Record& record) {
    try {
        verifyVersion(record);
        return false;
    } catch (const Error<SpeakerError>& error) {
        // Only a model that is ours and damaged is replaced, and only while nobody reads it.
        if (!isOneOf(error.code(), SpeakerError::invalidModel, SpeakerError::modelMissing) ||
            record.digest != digest_ || !record.owner || !files_->lock("consumers.lock", true))
            throw;
        logWarning("speakers", "The installed speaker model is damaged; installing it again");
        return true;
    }
}

void SpeakerModelStore::install(SpeakerModelTransport& transport, const Progress& progress, const std::stop_token& stop,
                                std::optional<SpeakerModelFault> fault) {
    auto operation = std::make_shared<Operation>();
    operation->transport = &transport;
    {
        std::scoped_lock lock(mutex_);
        require(!removalRequested_ && !operation_, SpeakerError::busy);
        operation_ = operation;
    }
    // Declared before the lock below and so runs after that lock is released. When cancel()
    // returns, uninstall() can therefore take "operation.lock" without meeting this install.
    const ScopeExit ended([&] {
        std::scoped_lock lock(mutex_);
        operation_.reset();
        operationEnded_.notify_all();
    });
    // Joins the caller's token and cancel() in one stop source. If the caller has already asked to
    // stop, the callback runs right here.
    const std::stop_callback forward(stop, [&] { operation->stop.request_stop(); });
    auto held = operationLock();
    auto previous = record();
    // A removal that was broken off is finished before anything is installed, even for the same
    // digest.
    if (isOutOfDate(previous) || previous.phase == "remove") {
        retire(fault);
        previous = record();
    } else if (previous.state == SpeakerModelState::ready) {
        if (!repairable(previous))
            return;
        removeOwned(fault, false);
        // Read again, because the removal cleared the owner and raised the generation. A damaged
        // model at 7 leaves an absent row at 8, and the new install becomes 9.
        previous = record();
    }
    require(previous.phase != "remove" && (previous.digest.empty() || previous.digest == digest_), SpeakerError::busy);
    Install(*this, transport, progress, operation->stop.get_token(), fault).run(previous);
}

// Returns when the install has ended, so it must not be called from the installing thread, for
// example from its progress callback, where it would wait for itself.
void SpeakerModelStore::cancel() {
    std::unique_lock lock(mutex_);
    const auto operation = operation_;
    if (!operation)
        return;
    operation->stop.request_stop();
    operation->transport->cancel();
    // Waits for this operation to go, not for there to be none, as another install may start at
    // once. The shared pointer held here keeps the address from being used again for a new one.
    operationEnded_.wait(lock, [&] { return operation_ != operation; });
}

// Until the returned guard goes, install() and a second removal get busy. It has to be claimed
// before cancel(), or a new install could slip in between the cancelling and the locking.
ScopeExit SpeakerModelStore::claimRemoval() {
    {
        std::scoped_lock lock(mutex_);
        require(!removalRequested_, SpeakerError::busy);
        removalRequested_ = true;
    }
    return ScopeExit([this] {
        std::scoped_lock lock(mutex_);
        removalRequested_ = false;
    });
}

// Records the removal without touching the files. A later uninstall() or install() deletes them.
void SpeakerModelStore::prepareUninstall() {
    const ScopeExit claim = claimRemoval();
    cancel();
    markRemoval();
}

void SpeakerModelStore::markRemoval() {
    const auto held = operationLock();
    const auto marked = record();
    if (marked.state == SpeakerModelState::absent)
        return;
    require(marked.owner && marked.generation < largestGeneration, SpeakerError::invalidModel);
    // A second call finds the phase already set and does not raise the generation again.
    if (marked.phase != "remove") {
        Database database(*databaseMutex_, *database_);
        database.transaction([&] {
            require(database_->run("UPDATE model_state SET state='removing',generation=generation+1,"
                                   "phase='remove' WHERE id=1 AND generation=?",
                                   {marked.generation}) == 1,
                    SpeakerError::conflict);
        });
    }
}

void SpeakerModelStore::uninstall(std::optional<SpeakerModelFault> fault) {
    const ScopeExit claim = claimRemoval();
    cancel();
    removeOwned(fault);
}

// With takeLock false, the caller must hold "operation.lock" already.
void SpeakerModelStore::removeOwned(const std::optional<SpeakerModelFault>& fault, bool takeLock) {
    std::optional<FileDescriptor> held;
    if (takeLock)
        held = operationLock();
    const auto removed = record();
    if (removed.state == SpeakerModelState::absent)
        return;
    // Also a model of another manifest, which is ours and out of date.
    require(removed.owner && removed.generation < largestGeneration, SpeakerError::invalidModel);
    // The generation that the next UPDATE writes; later writes name it. With 7 in the row, the
    // removal runs as 8.
    const auto marked = removed.generation + 1;
    // Holds the mutex for one transaction at a time, so other callers can read the row while files
    // are being deleted.
    const auto write = [&](std::string_view sql, const SQLiteValues& values) {
        Database database(*databaseMutex_, *database_);
        return database.transaction([&] { return database_->run(sql, values); });
    };
    require(write("UPDATE model_state SET state='removing', generation=generation+1, phase='remove' WHERE id=1 "
                  "AND generation=?",
                  {removed.generation}) == 1,
            SpeakerError::conflict);
    // Keeps the phase at "remove", which makes the next install finish the removal first.
    const auto markPending = [&] {
        bestEffort("speakers", [&] {
            write("UPDATE model_state SET state='pending' WHERE id=1 AND generation=? AND phase='remove'", {marked});
        });
    };
    // Held until the function returns, so no lease can begin while the folders are being deleted.
    std::optional<FileDescriptor> consumers;
    try {
        consumers = files_->lock("consumers.lock", true);
    } catch (...) {
        markPending();
        throw;
    }
    if (!consumers) {
        markPending();
        throw Error(SpeakerError::busy);
    }
    try {
        const auto stopAfter =
            fault && fault->point == Point::duringRemove ? std::optional(fault->count) : std::nullopt;
        if (files_->exists(SpeakerModelFiles::staging, removed.owner->string()))
            files_->remove(SpeakerModelFiles::staging, *removed.owner, removed.digest, stopAfter);
        // Uses the digest from the row, as the model may belong to another manifest than this
        // store's.
        if (files_->exists(SpeakerModelFiles::versions, removed.digest))
            files_->remove(SpeakerModelFiles::versions, *removed.owner, removed.digest, stopAfter);
        // Comes after the folders are gone, since the row holds the owner needed to delete them.
        // The generation is kept, so numbers are not used again. On a throw this object is
        // destroyed before the handler runs, which leaves the mutex free for markPending.
        Database database(*databaseMutex_, *database_);
        database.transaction([&] {
            database_->run("DELETE FROM model_files");
            require(database_->run("UPDATE model_state SET state='absent',digest='',owner=NULL,phase='' WHERE id=1 "
                                   "AND generation=? AND phase='remove'",
                                   {marked}) == 1,
                    SpeakerError::conflict);
        });
    } catch (...) {
        markPending();
        throw;
    }
}

} // namespace orvane
