#pragma once

#include "core/capture/StoredSourceCapture.h"
#include "core/sharing/AgentSharePolicy.h"
#include "local/library/SafeLibraryPaths.h"

#include <variant>

namespace orvane {

class SQLiteDatabase;

// What a recording owns, and the records of the journal that erases it.
namespace RecordingDeletion {

// One kind of file that a recording owns.
struct Resource {
    struct Primary {
        std::string extension;
        bool operator==(const Primary&) const = default;
    };
    struct Waveform {
        bool operator==(const Waveform&) const = default;
    };
    struct PostChunk {
        Uuid job;
        Uuid chunk;
        ORVANE_JSON_FIELDS(job, chunk)
        auto operator<=>(const PostChunk&) const = default;
    };
    struct CaptureJournal {
        bool operator==(const CaptureJournal&) const = default;
    };

    std::variant<Primary, CaptureSourceRole, Waveform, PostChunk, CaptureJournal> kind;

    template <class Kind>
    const Kind* as() const {
        return std::get_if<Kind>(&kind);
    }
    LibraryPath path(const Uuid& recording) const;

    Json toJson() const;
    static Resource fromJson(const Json& json);
    bool operator==(const Resource&) const = default;
};

// An owned file other than audio, which stays in its place until the rows are gone.
struct File {
    Resource resource;
    LibraryFileStamp stamp;
    ORVANE_JSON_FIELDS(resource, stamp)

    bool operator==(const File&) const = default;
};

// An audio file, which waits in the quarantine, and how far it has got.
struct Held {
    Resource resource;
    std::string fingerprint;
    // Known once the file has been found in its place.
    std::optional<std::int64_t> device;
    std::optional<std::uint64_t> inode;
    // Absent: untouched. False: about to be moved.
    std::optional<bool> moved;
    ORVANE_JSON_FIELDS(resource, fingerprint, device, inode, moved)

    // Its stamp when its content was found to be right. Never journalled.
    std::optional<LibraryFileStamp> verified;

    // Its name in the quarantine.
    std::string name(const Uuid& recording) const;
    std::optional<FileIdentity> identity() const;
    void setIdentity(FileIdentity identity);

    bool operator==(const Held&) const = default;
};

// One recording's row in recording_quarantine.
struct Log {
    std::vector<Held> held;
    // The choice that the first commit replaced by 不共享, which only a deletion that fails while it runs gives back:
    // one that a kill cut short stays unshared, since the user wanted the recording gone. Absent where the recording
    // was in the trash or already 不共享, and in the journals of earlier versions.
    std::optional<AgentShareChoice> unshared;
    ORVANE_JSON_FIELDS(held, unshared)
};

// What the database says that a recording owns.
struct Ownership {
    std::string primaryPath;
    bool isSourceGroup = false;
    // The recording's own track, then its sources; all untouched.
    std::vector<Held> audio;
    std::vector<Resource::PostChunk> chunks;

    bool operator==(const Ownership&) const = default;
};

// Fails with invalidRecord when the rows contradict each other.
Ownership ownership(SQLiteDatabase& db, const Uuid& id);
// The owned files other than audio that exist now.
std::vector<File> stamps(const Ownership& owned, const Uuid& id, const SafeLibraryPaths& paths);
// The same, having made sure that each really is this recording's.
std::vector<File> ownedFiles(const Ownership& owned, const Uuid& id, const SafeLibraryPaths& paths);

} // namespace RecordingDeletion

} // namespace orvane
