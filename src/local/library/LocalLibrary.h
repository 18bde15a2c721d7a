#pragma once

#include "local/library/ImportProgress.h"
#include "local/library/LocalRecording.h"
#include "local/library/RecoveryReport.h"
#include "local/library/SpeakerAudioDescriptor.h"
#include "local/library/VerifiedAudioFile.h"
#include "local/library/WaveformSnapshot.h"

#include <mutex>
#include <set>
#include <span>

namespace orvane {

class AudioFileChecks;
class DatabaseQueue;

struct PostSourceInfo {
    Uuid recordingID;
    AudioMetadata metadata;
    std::string fingerprint;

    bool operator==(const PostSourceInfo&) const = default;
};

struct PostSource : PostSourceInfo {
    Path url;
};

// A recording's audio, proved intact and open for copying or transcoding.
struct ExportSource {
    std::shared_ptr<VerifiedAudioFile> file;
    // To be called right before the export commits. It fails with notFound when the recording has been trashed
    // since, and with changedAudio when anything else is different.
    std::function<void()> validate;
};

// One library: its folder, its database and the background checks of its audio files.
//
// Every call blocks, and any thread may call; no lock is held while a file is copied, hashed or decoded.
// A call about one recording fails with notFound when that is unknown or in the trash.
// Features that keep rows or files here are classes of their own, built from paths(), database() and fileChecks().
class LocalLibrary {
public:
    // Creates the library or brings it up to date, and completes or rolls back what a crash interrupted.
    explicit LocalLibrary(const Path& root);
    LocalLibrary(const LocalLibrary&) = delete;
    LocalLibrary& operator=(const LocalLibrary&) = delete;
    ~LocalLibrary();

    const Path& root() const { return paths_.root(); }
    const SafeLibraryPaths& paths() const { return paths_; }
    DatabaseQueue& database() const { return *database_; }
    AudioFileChecks& fileChecks() const { return *fileChecks_; }
    FaultPoints& faults() const { return paths_.faults(); }
    const RecoveryReport& recoveryReport() const { return recovery_; }
    // Makes 不共享 the recordings that the recovery kept shared (KeptRecording::unshareOwed), through commits that the
    // library's observers see as any other: call it once what agents read follows them. Gives the recovery's kept
    // recordings as they are then; nothing fails, and one that could not be made 不共享 is named as kept only.
    std::vector<KeptRecording> unshareKeptErasures() const;
    // The recordings that unshareKeptErasures() is still to make 不共享.
    std::set<Uuid> erasuresOwingUnsharing() const;
    // Where the mount that held the library's folder was lost, opens the folder and the database again once they are
    // back (SafeLibraryPaths::reattach), and says whether it did now. Files opened before stay on the lost mount.
    bool reattach() const;

    // The library, or its trash, newest first. It reads no audio: files that are due are checked in the background.
    std::vector<LocalRecording> items(bool deleted = false);
    int deletedCount() const;
    // The handler is called, on any thread, when checks have changed what items() gives. It must only post a note.
    void setFileChecksChangedHandler(std::function<void()> handler);
    // For good. The handler is not called once this has returned.
    void stopFileChecks();

    // Copies `source` in as a new recording, named after the file unless there is a title. The source is only read, and
    // refused unless all of its audio can be decoded.
    ImportedRecording importAudio(const Path& source, const std::optional<std::string>& title = {},
                                  const std::stop_token& stop = {}, const ImportFractionHandler& progress = {});

    // Each edit changes all of its recordings or none.
    void rename(const Uuid& id, std::string_view title);
    void setFavorite(bool isFavorite, const std::set<Uuid>& ids);
    void softDelete(const Uuid& id);
    void restore(const Uuid& id);
    // These two also fail with notFound when a row is no longer as its value shows. The result is what undo restores.
    std::vector<LocalRecording> softDelete(std::span<const LocalRecording> recordings);
    void restore(std::span<const LocalRecording> recordings);

    // What the database says; the file is not looked at.
    LibraryAsset asset(const Uuid& id) const;
    // Fails with changedAudio unless the recording is listed as available.
    PostSourceInfo postSourceInfo(const Uuid& id);
    // Reads the whole file only with `verify`.
    std::shared_ptr<SpeakerAudioDescriptor> ownedAudioDescriptor(const Uuid& id, bool verify,
                                                                 const std::stop_token& stop = {}) const;

    // All of these first read the whole file, to prove that it is the one that was stored.
    Path audioURL(const Uuid& id, const std::stop_token& stop = {}) const;
    PostSource postSource(const Uuid& id, const std::stop_token& stop = {}) const;
    ExportSource exportSource(const Uuid& id, const std::stop_token& stop = {}) const;
    std::shared_ptr<SpeakerAudioDescriptor> speakerAudio(const Uuid& id, const std::stop_token& stop = {}) const;
    VerifiedPlaybackAudio playbackAudio(const Uuid& id, const std::stop_token& stop = {}) const;
    // `progress`, from 0 to 1, is called only when there is no cached waveform.
    WaveformSnapshot waveform(const Uuid& id, const std::stop_token& stop = {},
                              const std::function<void(double)>& progress = {}) const;

private:
    const SafeLibraryPaths paths_;
    // Shared with the authorities of audio that has been handed out.
    const std::shared_ptr<DatabaseQueue> database_;
    const std::unique_ptr<AudioFileChecks> fileChecks_;
    const RecoveryReport recovery_;
    // Takes the folder and then the database up again; shared with the database's queue, which calls it first.
    struct Reattachment {
        Reattachment(SafeLibraryPaths libraryPaths, DatabaseQueue& queue)
            : paths(std::move(libraryPaths)), database(queue) {}
        bool reattach();

        const SafeLibraryPaths paths;
        DatabaseQueue& database;
        std::mutex mutex;
        // The folder is open again, but not yet the database.
        bool databaseLeftBehind = false;
    };
    const std::shared_ptr<Reattachment> reattachment_;
};

// Whether opening a library failed because a newer version of the program has written its database. Such a library is
// left as it is: this version does not know what the newer one keeps there.
bool isWrittenByNewerVersion(const std::exception& error);

// The invalidRecord of a library whose database is empty or gone while it holds saved audio.
class LostDatabase : public Error<LocalLibraryError> {
public:
    LostDatabase();
};
bool isLostDatabase(const std::exception& error);
// Whether the library's database file is no database, or a damaged one.
bool isDamagedDatabase(const std::exception& error);

} // namespace orvane
