/*
 * Settles journal rows that an import left behind, by the phase each one reached. Recovery reads
 * the rows, takes the lock of each import, reads its row again and then either rolls back the copy
 * or finishes the move and the commit. What fails a check throws, is counted and keeps its row,
 * which the functions at the end can then list and discard. Files are dealt with before the row
 * that names them is deleted, so the row lasts as long as there is something to find.
 */
#include "local/library/ImportRecovery.h"

#include "base/Json.h"
#include "base/Log.h"
#include "core/library/RecordingTitle.h"
#include "local/library/ImportCommit.h"
#include "local/library/RecordingRows.h"
#include "local/library/VerifiedAudioFile.h"

#include <sys/stat.h>

#include <cmath>

namespace orvane {

namespace {

using enum LocalLibraryError;

enum class Outcome { recovered, abandoned, skipped };

std::optional<CaptureSaveKind> captureKindOf(const SQLiteRow& row) {
    if (row["capture_status"].isNull())
        return std::nullopt;
    return row.get<CaptureSaveKind>("capture_status");
}

// Needs both columns. They are null in rows older than the columns, and in a row whose staging
// file was created but not yet recorded.
std::optional<FileIdentity> identityOf(const SQLiteRow& row) {
    const auto device = row.find<std::int64_t>("staging_device");
    const auto inode = row.find<std::int64_t>("staging_inode");
    if (!device || !inode)
        return std::nullopt;
    // SQLite integers are signed, so the inode is cast back: a stored -1 is 18446744073709551615.
    return FileIdentity{*device, static_cast<std::uint64_t>(*inode)};
}

std::optional<ImportRequirement> requirementOf(const SQLiteRow& row) {
    // Only two nulls mean that there is no requirement; a row with just one of them is not taken
    // for an import without one.
    if (row["requires_recording"].isNull() && row["requires_fingerprint"].isNull())
        return std::nullopt;
    return ImportRequirement{row.get<Uuid>("requires_recording"), row.get<std::string>("requires_fingerprint")};
}

// One journal row whose owner is gone. Whatever it cannot prove is a failure that leaves the row.
class InterruptedImport {
public:
    InterruptedImport(DatabaseQueue& database, const SafeLibraryPaths& paths, SQLiteRow row)
        : database_(database),
          paths_(paths),
          row_(std::move(row)),
          id_(row_.get<Uuid>("id")),
          stagingPath_(row_.get<std::string>("staging_path")),
          finalPath_(row_.get<std::string>("final_path")) {
        require(stagingPath_.folder() == LibraryFolder::Staging && finalPath_.folder() == LibraryFolder::Audio &&
                    stagingPath_.fileName() == finalPath_.fileName() && finalPath_.id() == id_,
                unsafePath);
    }

    Outcome settle() const {
        const auto phase = row_.get<std::string>("phase");
        require(isOneOf(phase, "copying", "validated"), invalidRecord);
        return phase == "copying" ? rollBack() : complete(validated());
    }

private:
    Outcome rollBack() const {
        // The move comes after validation, so a file at the final path contradicts the phase
        // 'copying' and nothing is removed.
        require(!paths_.hasEntry(finalPath_), changedAudio);
        // With no staging file there is only the row to drop. Otherwise the file must have the
        // journal's identity, or be empty where the journal has none, and it is removed by the
        // identity just found.
        if (const auto found = paths_.entryIdentity(stagingPath_))
            require((found == identityOf(row_) || isEmptyWithoutIdentity()) &&
                        paths_.removeIdentified(stagingPath_, *found),
                    changedAudio);
        return dropRow();
    }

    // A crash between creating the staging file and recording its identity leaves the file empty. It holds nothing,
    // and proving it the import's own is impossible, so keeping it would leave the import unresolved for good.
    bool isEmptyWithoutIdentity() const {
        // Once an identity is recorded it alone decides, even for an empty file.
        if (identityOf(row_))
            return false;
        const auto status = paths_.readHandle(stagingPath_).status();
        return S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_size == 0;
    }

    Outcome complete(const ValidatedImport& import) const {
        auto source = import.asset;
        // The crash may have come before or after the move. An entry at the final path means that
        // the move was done; otherwise the copy is still in staging.
        if (!paths_.hasEntry(finalPath_))
            source.path = stagingPath_;
        // Compares without the change time, which the move alters. It comes before the removal
        // below, so that only the file that was staged can be removed.
        require(paths_.captureStamp(source.path).equalsAfterMove(import.landed), changedAudio);
        // The recording this import depends on is in the trash, gone or has other audio, so the
        // copy is given up instead of committed.
        if (import.requiring && !database_.read([&](SQLiteDatabase& db) { return import.requiring->isMet(db); })) {
            require(paths_.removeIdentified(source.path, import.landed.identity()), changedAudio);
            return dropRow();
        }
        // The stamp of the verified file is compared once more, so a file that changed after the
        // first comparison is not moved.
        require(VerifiedAudioFile(paths_, source).stamp().equalsAfterMove(import.landed), changedAudio);
        // Moves before the commit. If the commit then fails, the row stays, and the next recovery
        // finds the file at the final path and skips this step.
        if (source.path != finalPath_)
            paths_.move(source.path, finalPath_);
        database_.write([&](SQLiteDatabase& db) { commitImport(db, paths_, import); });
        return Outcome::recovered;
    }

    ValidatedImport validated() const {
        ValidatedImport import{id_,
                               RecordingTitle(row_.get<std::string>("title")).value(),
                               row_.get<Date>("created_at"),
                               {finalPath_, RecordingRows::metadata(row_), row_.get<std::string>("fingerprint"),
                                row_.get<std::int64_t>("byte_count")},
                               captureKindOf(row_),
                               requirementOf(row_),
                               decodeJson<LibraryFileStamp>(row_.get<std::string>("staging_stamp"))};
        const auto identity = identityOf(row_);
        // The stamp and the row must agree on size and, where the row has an identity, on the
        // file. Rows without an identity are accepted on the stamp alone.
        require(std::isfinite(import.createdAt.secondsSince1970) && import.landed.bytes == import.asset.bytes &&
                    (!identity || identity == import.landed.identity()),
                invalidRecord);
        return import;
    }

    Outcome dropRow() const {
        database_.write([&](SQLiteDatabase& db) {
            // The phase is part of the condition, so a row that has moved on from 'copying' to
            // 'validated' is not dropped.
            require(db.run("DELETE FROM imports WHERE id=? AND phase=?", {id_, row_["phase"]}) == 1, changedAudio);
        });
        return Outcome::abandoned;
    }

    DatabaseQueue& database_;
    const SafeLibraryPaths& paths_;
    // The members below are initialised from row_, so it must stay declared before them.
    const SQLiteRow row_;
    const Uuid id_;
    const LibraryPath stagingPath_;
    const LibraryPath finalPath_;
};

Outcome settleUnderLock(DatabaseQueue& database, const SafeLibraryPaths& paths, const SQLiteRow& scanned) {
    const auto id = scanned.get<Uuid>("id");
    const bool isCapture = captureKindOf(scanned).has_value();
    // Captures and plain imports are locked in different folders; the wrong one would seem free
    // while its owner is still running.
    const LibraryPath lock(isCapture ? LibraryFolder::CaptureLocks : LibraryFolder::ImportLocks, id, "lock");
    const auto lease = paths.lease(lock);
    if (!lease)
        return Outcome::skipped;
    // Its owner may have gone on between the scan and the lease.
    const auto row =
        database.read([&](SQLiteDatabase& db) { return db.firstRow("SELECT * FROM imports WHERE id=?", {id}); });
    // A row scanned as 'copying' that now reads 'validated' was advanced by its owner, so it is
    // left for a later recovery.
    if (!row || (*row)["phase"] != scanned["phase"])
        return Outcome::skipped;
    const auto outcome = InterruptedImport(database, paths, *row).settle();
    // The lock file goes while the lease is still held, and only after settle has succeeded. That
    // of a capture stays.
    if (!isCapture)
        bestEffort("library", [&] { paths.remove(lock); });
    return outcome;
}

// The size of the copy at `path`, if there is one.
std::optional<std::int64_t> copySize(const SafeLibraryPaths& paths, const LibraryPath& path) {
    if (!paths.hasEntry(path))
        return std::nullopt;
    return paths.readHandle(path).size();
}

std::optional<UnresolvedImport> describe(const SafeLibraryPaths& paths, const SQLiteRow& row) {
    const auto id = row.get<Uuid>("id");
    if (paths.isLeased({LibraryFolder::ImportLocks, id, "lock"}))
        return std::nullopt;
    const LibraryPath staging(row.get<std::string>("staging_path"));
    const LibraryPath final(row.get<std::string>("final_path"));
    // Looks in staging first, then at the final path, as the copy is in one or the other depending
    // on whether the move was done.
    return UnresolvedImport{id, row.get<std::string>("title"), row.get<Date>("created_at"),
                            copySize(paths, staging).or_else([&] { return copySize(paths, final); }).value_or(0)};
}

void discard(DatabaseQueue& database, const SafeLibraryPaths& paths, const Uuid& id) {
    const LibraryPath lock(LibraryFolder::ImportLocks, id, "lock");
    const auto lease = paths.lease(lock);
    require(lease.has_value(), storeUnavailable);
    const auto row =
        database.read([&](SQLiteDatabase& db) { return db.firstRow("SELECT * FROM imports WHERE id=?", {id}); });
    // Somebody else settled the import before the lease was taken, so there is nothing to discard.
    if (!row)
        return;
    require(!captureKindOf(*row), storeUnavailable);
    const LibraryPath staging(row->get<std::string>("staging_path"));
    const LibraryPath final(row->get<std::string>("final_path"));
    require(staging.folder() == LibraryFolder::Staging && final.folder() == LibraryFolder::Audio && final.id() == id,
            unsafePath);
    paths.remove(staging);
    // Checks both the recording and the path, because an asset row of another recording that names
    // this file must keep it too.
    const bool named = database.read([&](SQLiteDatabase& db) {
        return db.exists("SELECT 1 FROM audio_assets WHERE recording_id=? OR relative_path=?", {id, final.value()});
    });
    if (!named)
        paths.remove(final);
    // Comes last: if a removal above throws, the row is still there to name what is left.
    database.write([&](SQLiteDatabase& db) { db.run("DELETE FROM imports WHERE id=?", {id}); });
    bestEffort("library", [&] { paths.remove(lock); });
}

} // namespace

RecoveryReport recoverImports(DatabaseQueue& database, const SafeLibraryPaths& paths,
                              const std::optional<Uuid>& onlyID) {
    const auto rows = database.read([&](SQLiteDatabase& db) {
        // A null ?1 selects every row, an id only its own.
        return db.rows("SELECT * FROM imports WHERE ?1 IS NULL OR id=?1 ORDER BY created_at,id", {onlyID});
    });
    RecoveryReport report;
    for (const auto& row : rows) {
        try {
            // The caller's lock keeps the row from changing, so it is used as scanned, without a
            // second read.
            const auto outcome =
                onlyID ? InterruptedImport(database, paths, row).settle() : settleUnderLock(database, paths, row);
            report.recovered += outcome == Outcome::recovered;
            report.abandoned += outcome == Outcome::abandoned;
        } catch (const std::exception& error) {
            // Caught for each row, so that one damaged import does not hold up those after it.
            logWarning("library", "an interrupted import stays unresolved: {}", error.what());
            ++report.unresolved;
        }
    }
    return report;
}

} // namespace orvane

namespace orvane {

std::vector<UnresolvedImport> unresolvedImports(DatabaseQueue& database, const SafeLibraryPaths& paths) {
    const auto rows = database.read([](SQLiteDatabase& db) {
        return db.rows("SELECT * FROM imports WHERE capture_status IS NULL ORDER BY created_at,id");
    });
    std::vector<UnresolvedImport> found;
    for (const auto& row : rows)
        bestEffort("library", [&] {
            if (auto described = describe(paths, row))
                found.push_back(std::move(*described));
        });
    return found;
}

void discardUnresolvedImports(DatabaseQueue& database, const SafeLibraryPaths& paths, std::span<const Uuid> ids) {
    // Each import is discarded by its own writes, so those before a failure stay discarded.
    for (const auto& id : ids)
        discard(database, paths, id);
}

} // namespace orvane
