/*
 * Keeps the one snapshot of the player consistent: select replaces it, while seek and complete
 * change it through update, which clamps the position.
 */
#include "core/playback/PlaybackSession.h"

#include "core/library/AudioDomainError.h"

#include <algorithm>
#include <cmath>

namespace orvane {

void PlaybackSession::select(std::optional<Uuid> recordingID, double duration, Uuid generation) {
    if (!recordingID) {
        snapshot_ = {.generation = generation};
        return;
    }
    // Checked before the assignment, so that a bad duration leaves the previous selection in
    // place.
    require(std::isfinite(duration) && duration > 0, AudioDomainError::invalidMetadata);
    snapshot_ = {recordingID, generation, duration, 0, PlaybackStatus::ready};
}

double PlaybackSession::seek(double position) {
    require(std::isfinite(position) && snapshot_.recordingID, AudioDomainError::invalidPosition);
    // With a duration of 10, a seek to 12 ends at 10; a later seek to 4 turns ended into paused,
    // while playing would stay playing.
    if (position >= snapshot_.duration)
        update(position, PlaybackStatus::ended);
    else
        update(position, snapshot_.status == PlaybackStatus::ended ? PlaybackStatus::paused : snapshot_.status);
    return snapshot_.position;
}

void PlaybackSession::update(double position, PlaybackStatus status) {
    if (!std::isfinite(position) || !snapshot_.recordingID)
        return;
    snapshot_.position = std::clamp(position, 0.0, snapshot_.duration);
    snapshot_.status = status;
}

bool PlaybackSession::complete(Uuid generation, bool successfully) {
    // A late report from a replaced load must not end or fail the new one.
    if (generation != snapshot_.generation || !snapshot_.recordingID)
        return false;
    if (successfully)
        update(snapshot_.duration, PlaybackStatus::ended);
    else
        update(snapshot_.position, PlaybackStatus::failed);
    return true;
}

} // namespace orvane
