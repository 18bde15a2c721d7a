#pragma once

#include "agent_share/ShareRecords.h"
#include "agent_share/audio/AudioMirror.h"
#include "base/Uuid.h"
#include "platform/database/SQLiteDatabase.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace orvane {

// The key in `meta` of the shared recordings whose audio had no room, their ids in lower case, separated by spaces.
// Absent while every shared recording has its audio.
inline constexpr auto audioWithoutRoomKey = "audio_without_room";

// The speakers that recordings had with speakers' names shared, as a store held them before a publication without
// names wrote them over: a recording made again from the same rows of the library has the same, so that names turned
// on again are written back in place without the recording being read again. It names the library's rows, not what
// any store holds, and so holds whatever becomes of a publication. Thread-safe.
class SpokenNames {
public:
    struct Named {
        // What the recording was made from with names (ShareStoreContent::inputsOf), and the digest of its rows then.
        std::string inputs;
        std::string digest;
        // The digest of its rows without names, where it is known.
        std::string unnamedDigest;
        // The speaker of the segments that had a name, by the speaker that they have without ("说话人 N").
        std::vector<std::pair<std::string, std::string>> names;

        bool operator==(const Named&) const = default;
    };

    void keep(const std::string& recording, Named named);
    // Those of the recording, where it was made from `inputs` with names.
    std::optional<Named> of(const std::string& recording, const std::string& inputs) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Named> named_;
};

// Everything that one generation of the store holds.
struct ShareStoreContent {
    // Null when sharing is off.
    const ShareSnapshot* snapshot = nullptr;
    // Absent when audio is not shared.
    std::optional<std::map<Uuid, AudioMirror>> mirrors;
    std::int64_t generation = 0;
    Date generatedAt;
    // Called before each recording is written, with its index: it may still be being filled in. An update calls it
    // from threads of its own as well, for several recordings at once.
    std::function<void(std::size_t)> awaitRecording = [](std::size_t) {};
    // What the library made the recording at that index from: a digest of every stored value that its rows are made
    // of, or empty where that is not known. A store that holds the recording made from the same is not written again
    // for it, and it is then not awaited: it may never be filled in.
    std::function<std::string(std::size_t)> inputsOf = [](std::size_t) { return std::string(); };
    // The same, had the snapshot shared speakers' names the other way (ShareSnapshot::shareNames). A store that holds
    // the recording made from that holds rows that differ in the speakers of its segments alone: those are written in
    // place, and it is not awaited, where they are known without it: without names, each segment's speaker is the
    // one that it has without (ShareSegment::numberedSpeaker); with names, they are those that `spokenNames` kept.
    std::function<std::string(std::size_t)> inputsWithNamesTurnedOf = [](std::size_t) { return std::string(); };
    SpokenNames* spokenNames = nullptr;
    // Called before a store is built whole, in which every recording is awaited.
    std::function<void()> awaitingAll = [] {};
    // Whether the disk has that many bytes free beyond the room that it keeps, for a merge of the search indexes.
    std::function<bool(std::int64_t)> hasRoomFor = [](std::int64_t) { return true; };
    // Called once the recording at that index is written, or its rows are known to be written as they are: it is read
    // again only once it is awaited again, so that what it was filled in with may be given back meanwhile.
    std::function<void(std::size_t)> doneWith = [](std::size_t) {};
};

// Fills the new file `path` in one transaction, without a journal and without flushing it, which is for whoever
// renames it in; one that fails is thrown away whole. `checkpoint` is called between recordings, and throws to give
// up.
void buildShareStore(const Path& path, const ShareStoreContent& content, const std::function<void()>& checkpoint);
// Puts a store that buildShareStore() wrote, and that is not yet in place, in WAL mode, in which every later
// publication brings it up to date in place (ShareStoreUpdate).
void finishShareStore(const Path& path);
// Puts beside a store that finishShareStore() made the log that every reader needs, where it is not there yet, to go
// into place with it. It stays there from then on, as every writer of the store leaves it. Fails as writing the store
// does.
void keepShareStoreLog(const Path& path);

// The live store brought up to date in place, within one transaction: a reader reads the generation that it replaces
// until commit(), and the new one after it, and one that ends before then, by a failure or a kill, leaves nothing of
// it. Only the recordings whose rows differ from those that the store holds are written again, with their search
// entries, and what the content no longer holds goes, overwritten in the file; a reader then reads what
// buildShareStore() would have written. Where most of it changed, or sharing went off, it is emptied and written anew
// in the same transaction.
class ShareStoreUpdate {
public:
    // Fails as opening the store does.
    explicit ShareStoreUpdate(const Path& path);
    // Rolls back what was not committed.
    ~ShareStoreUpdate();
    ShareStoreUpdate(const ShareStoreUpdate&) = delete;
    ShareStoreUpdate& operator=(const ShareStoreUpdate&) = delete;

    // Begins the transaction, waiting for one under way. False where the store is not of this layout and format, or
    // not in WAL mode: it is then built whole instead. Fails where that cannot be told, as where the store cannot be
    // read for a while, which leaves it in place.
    bool begin();
    void write(const ShareStoreContent& content, const std::function<void()>& checkpoint);
    // Replaces the audio rows; none means audio is not shared. `withoutRoom` names the shared recordings that have no
    // audio for want of room, so that agents are told so.
    void setAudio(const std::optional<std::map<Uuid, AudioMirror>>& mirrors, const std::set<Uuid>& withoutRoom = {});
    void commit();
    // The most that the commit writes into the store's log of what write() changed, one frame for each page: known
    // once write() has come to its end, also where writing its pages out ran out of room then. Nothing before, or
    // where it cannot be told.
    std::optional<std::int64_t> logBound() const { return logBound_; }
    // What the store file grows by once that log is emptied into it, the pages that the update adds beyond the file's
    // end: known with logBound().
    std::optional<std::int64_t> growth() const { return growth_; }

    // What the commit still adds on the disk beside the store once write() has come to its end and the audio rows are
    // replaced: the pages beyond the file's end that they add to growth(), and what the log and its index then grow
    // by beyond their files.
    struct CommitTail {
        std::int64_t growth = 0;
        std::int64_t log = 0;
    };
    // Of audio rows no larger than these, measured by writing them into the log and rolling them back, which leaves
    // the log's file as large as they make it, for the commit to write them into again. Fails as writing the store
    // does, which leaves the update to be rolled back.
    CommitTail measureCommitTail(const std::map<Uuid, AudioMirror>& mirrors, const std::set<Uuid>& withoutRoom);

private:
    void writeOut();
    // What the update has written so far, with what its search indexes hold in memory: the log that its commit would
    // write, and what the store grows by once that is emptied into it. No log where that cannot be told.
    std::pair<std::optional<std::int64_t>, std::int64_t> held();

    Path path_;
    SQLiteDatabase db_;
    bool begun_ = false;
    bool committed_ = false;
    std::optional<std::int64_t> logBound_;
    std::optional<std::int64_t> growth_;
};

// What the library made the recordings of a store of this layout from.
struct StoredInputs {
    // The digest of each, by its id: what ShareStoreContent::inputsOf gave when it was written.
    std::map<std::string, std::string> recordings;
    // The snapshot's ShareSnapshot::libraryChange; empty where it had none.
    std::string libraryChange;
};
// Those of the store at `path`; nothing where it is of another layout. Fails as reading the store does.
StoredInputs storedRecordingInputs(const Path& path);
// Replaces the audio rows of a store that `buildShareStore` made, in one transaction.
void setShareStoreAudio(const Path& path, const std::optional<std::map<Uuid, AudioMirror>>& mirrors,
                        const std::set<Uuid>& withoutRoom = {});
// Empties the write-ahead log of the live store at `path` into the store, as far as readers let it, and truncates it.
// Blocking; fails as writing the store does. The generation that the store file itself then holds, where the whole
// log went into it.
std::optional<std::int64_t> emptyShareStoreLog(const Path& path);

// The same in two steps: what the log holds goes into the store file first, which may take long, and then the log is
// made empty, which takes little more once that is done, so that the caller can hold a lock for the second alone.
class ShareStoreLogEmptying {
public:
    explicit ShareStoreLogEmptying(const Path& path);

    // Whether the store file now holds all that the log does: readers may keep it from some.
    bool copy();
    // Makes the log empty, with what was committed since copy(). The generation that the store file itself then
    // holds, where readers let the whole log go.
    std::optional<std::int64_t> truncate();

private:
    SQLiteDatabase db_;
    std::optional<std::int64_t> generation_;
};

} // namespace orvane
