#include "local/library/AudioImport.h"

#include "base/Json.h"
#include "base/Log.h"
#include "base/Text.h"
#include "core/library/RecordingTitle.h"
#include "local/library/AudioIO.h"
#include "local/library/DescriptorAudioFile.h"
#include "platform/files/Files.h"

namespace orvane {

namespace {

using enum LocalLibraryError;

void requireRegularFile(const struct stat& status) {
    if (!S_ISREG(status.st_mode))
        throw RefusedSource(RefusedSource::Reason::notAFile);
}

// A link that the user picked stands for the file it leads to, as it does for every other program. What is opened
// must be the regular file that was looked at.
FileDescriptor openSource(const Path& source) {
    // Looked at first, because merely opening a device or a FIFO can have effects.
    struct stat status{};
    if (stat(source.c_str(), &status) != 0)
        throwErrno("stat");
    requireRegularFile(status);
    if (status.st_size == 0)
        throw RefusedSource(RefusedSource::Reason::empty);
    auto file = FileDescriptor::open(source, O_RDONLY | O_NONBLOCK);
    const auto opened = file.status();
    requireRegularFile(opened);
    require(opened.st_dev == status.st_dev && opened.st_ino == status.st_ino, changedAudio);
    return file;
}

// What a write to the source changes.
auto stateOf(const FileDescriptor& file) {
    const auto status = file.status();
    return std::tuple(status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec, status.st_ctim.tv_sec,
                      status.st_ctim.tv_nsec);
}

// File times are taken from a clock that may move in ticks, or in seconds on some file systems, so a write soon after
// the last change can leave them as they were. Only the content then shows it.
bool timesMayMissAWrite(const FileDescriptor& file) {
    constexpr auto coarsestTick = std::chrono::seconds(2);
    const auto status = file.status();
    const auto latest =
        std::max(std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec),
                 std::chrono::seconds(status.st_ctim.tv_sec) + std::chrono::nanoseconds(status.st_ctim.tv_nsec));
    return latest > std::chrono::system_clock::now().time_since_epoch() - coarsestTick;
}

// A writer that pauses for longer than this between what it writes is taken to have finished.
constexpr auto writerPause = std::chrono::seconds(10);

bool writtenWithin(const FileDescriptor& file, std::chrono::nanoseconds span) {
    const auto modified = file.status().st_mtim;
    const auto at = std::chrono::seconds(modified.tv_sec) + std::chrono::nanoseconds(modified.tv_nsec);
    return at > std::chrono::system_clock::now().time_since_epoch() - span;
}

std::string_view storedExtension(const Path& source) {
    const auto extension = text::lowercased(source.extension().native());
    for (const auto known : libraryAudioExtensions)
        if (extension == fmt::format(".{}", known))
            return known;
    return libraryAudioExtensions.back();
}

class AudioImport {
public:
    AudioImport(DatabaseQueue& database, const SafeLibraryPaths& paths, const ImportRequest& request)
        : database_(database),
          paths_(paths),
          request_(request),
          source_(openSource(request.source)),
          sourceState_(stateOf(source_)),
          // Our own captures and edited copies are no longer written once they are imported.
          sourceTimesMayMissAWrite_(request.decodesWhole && timesMayMissAWrite(source_)),
          sourceWrittenLately_(request.decodesWhole && writtenWithin(source_, writerPause)),
          bytes_(std::get<0>(sourceState_)),
          title_(request.title ? RecordingTitle(*request.title)
                               : RecordingTitle::fromFileName(request.source.stem().string(), createdAt_)),
          stagingPath_(LibraryFolder::Staging, request.id, storedExtension(request.source)),
          finalPath_(LibraryFolder::Audio, request.id, stagingPath_.extension()),
          lockPath_(LibraryFolder::ImportLocks, request.id, "lock") {}

    ImportedRecording run(const std::stop_token& stop, const ImportFractionHandler& progress) {
        paths_.url(stagingPath_);
        paths_.url(finalPath_);
        const auto lease = paths_.lease(lockPath_);
        require(lease.has_value(), storeUnavailable);
        writeJournal();
        try {
            reach(ImportFault::afterJournal);
            const auto import = stage(stop, progress);
            reach(ImportFault::afterStaging);
            markValidated(import);
            reach(ImportFault::afterValidation);
            throwIfCancelled(stop);
            land(import);
            removeLock();
            reach(ImportFault::afterReadyCommit);
            return {{.id = import.id,
                     .title = import.title,
                     .createdAt = createdAt_,
                     .metadata = import.asset.metadata,
                     .availability = AudioAvailability::available,
                     .captureKind = import.captureKind,
                     .fileExtension = finalPath_.extension()},
                    cutShort_};
        } catch (const std::exception& error) {
            if (!isSimulatedFault(error))
                bestEffort("library", [this] { abandon(); });
            throw;
        }
    }

private:
    void reach(ImportFault point) const { paths_.faults().reach(point); }

    void removeLock() const {
        bestEffort("library", [this] { paths_.remove(lockPath_); });
    }

    void requireRequirement(SQLiteDatabase& db) const {
        require(!request_.requiring || request_.requiring->isMet(db), changedAudio);
    }

    void writeJournal() const {
        ScopeExit unlock([this] { removeLock(); });
        const auto& requiring = request_.requiring;
        database_.write([&](SQLiteDatabase& db) {
            requireRequirement(db);
            db.run("INSERT INTO imports(id,title,created_at,staging_path,final_path,phase,capture_status,"
                   "requires_recording,requires_fingerprint) VALUES(?,?,?,?,?,'copying',?,?,?)",
                   {request_.id, title_.value(), createdAt_, stagingPath_.value(), finalPath_.value(),
                    request_.captureKind, requiring ? requiring->recordingID : SQLiteValue(),
                    requiring ? requiring->fingerprint : SQLiteValue()});
        });
        unlock.dismiss();
    }

    FileDescriptor createStagingFile() {
        auto file = paths_.create(stagingPath_, true);
        staged_ = paths_.identity(file);
        const int changed = database_.write([&](SQLiteDatabase& db) {
            return db.run("UPDATE imports SET staging_device=?,staging_inode=? "
                          "WHERE id=? AND phase='copying' AND staging_path=? AND staging_inode IS NULL",
                          {staged_->device, staged_->inode, request_.id, stagingPath_.value()});
        });
        require(changed == 1, changedAudio);
        return file;
    }

    ValidatedImport stage(const std::stop_token& stop, const ImportFractionHandler& progress) {
        // Decoding a compressed file takes several times as long as copying it, and decoding PCM about as long.
        const double copyShare = request_.decodesWhole ? 0.25 : 1.0;
        const auto report = [&](double fraction) {
            if (progress)
                progress(fraction);
        };
        const auto file = createStagingFile();
        const auto fingerprint = AudioIO::copy(source_, file, bytes_, stop, [&](ImportProgress state) {
            report(copyShare * state.fraction());
            if (state.copiedBytes > 0)
                reach(ImportFault::afterFirstChunk);
        });
        requireUnchangedSource(fingerprint, stop);
        // Or a power cut could leave a validated row without its file.
        paths_.syncFolder(LibraryFolder::Staging);
        reach(ImportFault::afterCopy);

        const auto stamp = paths_.captureStamp(file);
        require(stamp.identity() == staged_ && stamp.bytes == bytes_, changedAudio);
        require(failingAs(changedAudio, [&] { return hashFile(file, stop); }) == fingerprint, changedAudio);
        DescriptorAudioFile audio = openStaged(file, stop);
        if (request_.decodesWhole)
            audio.readWhole(stop, [&](std::int64_t frames) {
                const auto decoded = static_cast<double>(frames) / static_cast<double>(audio.metadata().frameCount());
                report(copyShare + (1 - copyShare) * decoded);
            });
        cutShort_ = request_.decodesWhole && audio.cutShort();
        // Its end is only where the writer had got to, and the writer may be pausing, or be inside its last frame.
        if (sourceWrittenLately_ && (audio.runsToTheEnd() || cutShort_))
            throw RefusedSource(RefusedSource::Reason::mayStillBeWritten, "ends where it was just written");
        const auto metadata = audio.metadata();
        require(paths_.findStamp(file) == stamp, changedAudio);
        return {request_.id,          title_.value(),     createdAt_, {finalPath_, metadata, fingerprint, bytes_},
                request_.captureKind, request_.requiring, stamp};
    }

    // An MP4 file's writer gives it the index of its samples only once it has finished it.
    DescriptorAudioFile openStaged(const FileDescriptor& file, const std::stop_token& stop) const {
        try {
            return DescriptorAudioFile(file, stop);
        } catch (const RefusedSource&) {
            throw;
        } catch (const Error<LocalLibraryError>& error) {
            if (sourceWrittenLately_ && error.code() == invalidAudio && isUnfinishedMp4(file))
                throw RefusedSource(RefusedSource::Reason::mayStillBeWritten, "an MP4 file without its index yet");
            throw;
        }
    }

    // A source written to while it was copied may have given a copy that matches neither version. One whose times
    // alone moved, as an indexer or a backup tool moves them, still holds the bytes that were copied.
    void requireUnchangedSource(const std::string& fingerprint, const std::stop_token& stop) const {
        const auto state = stateOf(source_);
        const bool mayHaveChanged = state != sourceState_ || sourceTimesMayMissAWrite_;
        if (std::get<0>(state) != bytes_ || (mayHaveChanged && hashFile(source_, stop) != fingerprint))
            throw RefusedSource(RefusedSource::Reason::changing, "written to while it was read");
    }

    void markValidated(const ValidatedImport& import) const {
        require(paths_.captureStamp(stagingPath_) == import.landed, changedAudio);
        const auto& metadata = import.asset.metadata;
        database_.write([&](SQLiteDatabase& db) {
            requireRequirement(db);
            const int changed = db.run(
                "UPDATE imports SET phase='validated',sample_rate=?,channels=?,frames=?,byte_count=?,fingerprint=?,"
                "staging_stamp=? WHERE id=? AND phase='copying' AND staging_path=? AND final_path=? "
                "AND staging_device=? AND staging_inode=?",
                {metadata.sampleRate(), metadata.channelCount(), metadata.frameCount(), bytes_,
                 import.asset.fingerprint, Blob{encodeJson(import.landed)}, import.id, stagingPath_.value(),
                 finalPath_.value(), import.landed.device, import.landed.inode});
            require(changed == 1, changedAudio);
        });
    }

    void land(const ValidatedImport& import) const {
        paths_.move(stagingPath_, finalPath_);
        require(paths_.captureStamp(finalPath_).equalsAfterMove(import.landed), changedAudio);
        reach(ImportFault::afterMove);
        reach(ImportFault::beforeReadyCommit);
        try {
            database_.write([&](SQLiteDatabase& db) { commitImport(db, paths_, import); });
        } catch (const Error<LocalLibraryError>& error) {
            if (error.code() == changedAudio)
                discardLanded(import);
            throw;
        }
    }

    void discardLanded(const ValidatedImport& import) const {
        bestEffort("library", [&] {
            database_.write([&](SQLiteDatabase& db) {
                db.run("DELETE FROM imports WHERE id=? AND phase='validated' AND final_path=?",
                       {import.id, finalPath_.value()});
            });
        });
        bestEffort("library", [&] { paths_.removeIdentified(finalPath_, import.landed.identity()); });
        removeLock();
    }

    // An import that reported its failure leaves nothing behind, or the next launch would bring it back. Only where it
    // cannot tell what became of its file is that left to the recovery.
    void abandon() const {
        if (staged_ && paths_.entryIdentity(stagingPath_) != staged_ && !discardMoved())
            return;
        if (staged_)
            paths_.removeIdentified(stagingPath_, *staged_);
        database_.write([&](SQLiteDatabase& db) {
            db.run("DELETE FROM imports WHERE id=? AND staging_path=?", {request_.id, stagingPath_.value()});
        });
        removeLock();
    }

    // The staged file may have its final name. While the journal row is there the recording has not been committed,
    // since the commit deletes the row, and the file goes first: on a full disk that makes room to delete the row.
    bool discardMoved() const {
        const bool committed = database_.read([&](SQLiteDatabase& db) {
            return !db.exists("SELECT 1 FROM imports WHERE id=? AND final_path=?", {request_.id, finalPath_.value()});
        });
        return !committed && paths_.removeIdentified(finalPath_, *staged_);
    }

    DatabaseQueue& database_;
    const SafeLibraryPaths& paths_;
    const ImportRequest& request_;
    const FileDescriptor source_;
    const decltype(stateOf(source_)) sourceState_;
    const bool sourceTimesMayMissAWrite_;
    const bool sourceWrittenLately_;
    const std::int64_t bytes_;
    const Date createdAt_ = request_.createdAt.value_or(Date::now());
    const RecordingTitle title_;
    const LibraryPath stagingPath_;
    const LibraryPath finalPath_;
    const LibraryPath lockPath_;
    std::optional<FileIdentity> staged_;
    bool cutShort_ = false;
};

} // namespace

ImportedRecording runImport(DatabaseQueue& database, const SafeLibraryPaths& paths, const ImportRequest& request,
                            const std::stop_token& stop, const ImportFractionHandler& progress) {
    throwIfCancelled(stop);
    return AudioImport(database, paths, request).run(stop, progress);
}

} // namespace orvane
