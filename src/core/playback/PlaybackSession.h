#pragma once

#include "base/Enum.h"
#include "base/Uuid.h"

#include <array>
#include <optional>

namespace orvane {

ORVANE_ENUM(PlaybackStatus, empty, ready, playing, paused, ended, failed);

// The only speeds that are ever set.
inline constexpr std::array playbackRates{0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f};

// Times are in seconds, and the position lies within the duration.
struct PlaybackSnapshot {
    std::optional<Uuid> recordingID;
    // The load that this state belongs to.
    Uuid generation;
    double duration = 0;
    double position = 0;
    PlaybackStatus status = PlaybackStatus::empty;

    bool operator==(const PlaybackSnapshot&) const = default;
};

// The state of the one player, apart from anything that makes sound.
// Fails with Error<AudioDomainError>, and then nothing has changed.
class PlaybackSession {
public:
    const PlaybackSnapshot& snapshot() const { return snapshot_; }

    // Without a recording, the duration is ignored.
    void select(std::optional<Uuid> recordingID, double duration, Uuid generation);
    // Returns the position that was applied. Seeking to the end ends playback; seeking away from it leaves it paused.
    double seek(double position);
    // Records a report of the player. It is ignored without a recording or a finite position.
    void update(double position, PlaybackStatus status);
    // Says whether it was applied: the completion of an earlier load is not.
    bool complete(Uuid generation, bool successfully);

private:
    PlaybackSnapshot snapshot_{.generation = Uuid::random()};
};

} // namespace orvane
