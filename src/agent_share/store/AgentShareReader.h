#pragma once

#include "agent_share/AgentSharePaths.h"
#include "agent_share/audio/AudioMirror.h"
#include "agent_share/store/AgentShareStatus.h"
#include "agent_share/store/ShareResults.h"
#include "base/Uuid.h"

#include <map>

namespace orvane {

class SQLiteDatabase;

// Reads the share store. Every call opens the file afresh and sees one whole generation; nothing is ever written.
// Calls fail with AgentShareReadError. Any thread may call.
class AgentShareReader {
public:
    explicit AgentShareReader(Path directory) : directory_(std::move(directory)) {}

    // For a process that never writes the store, before its first read: from then on its readers leave the index of
    // the store's log as it is on a disk without room for it (SQLiteDatabase::Access::readOnlyBesideWriters), so that
    // many of them at once on a disk that something else keeps full never give its room away.
    static void leaveTheLogIndexToWriters();

    const Path& directory() const { return directory_; }

    // Never fails.
    AgentShareStatus status() const;
    bool logsQueries() const;

    std::vector<ShareProjectSummary> projects() const;
    ShareSearchPage search(const ShareSearchQuery& query) const;
    ShareRecordingDetail recording(std::string_view id) const;
    // The segments from number `cursor` on that overlap the seconds from `from` to `to`.
    ShareTranscriptPage transcript(std::string_view id, std::int64_t cursor = 0, std::optional<double> from = {},
                                   std::optional<double> to = {}) const;

    struct SavedAudio {
        std::string title;
        AudioMirror mirror;
    };

    // Both fail with AudioFailure::disabled unless audio is shared.
    void checkAudio() const;
    // Nothing when the recording is not shared; AudioFailure::unavailable when it is shared without audio, with an
    // errno of ENOSPC where the disk had no room for it.
    std::optional<SavedAudio> savedAudio(const Uuid& id) const;
    std::map<Uuid, AudioMirror> audioIndex() const;

private:
    template <class Body>
    auto read(Body body) const;

    Path directory_;
};

} // namespace orvane
