#pragma once

#include "app/AppContext.h"
#include "base/Job.h"
#include "core/live/RealtimeDocument.h"
#include "core/live/RealtimeSeekRange.h"

#include <functional>

namespace orvane {

class LocalLibrary;
class PlaybackController;

// Plays the selected recording from a place in its text. A request does nothing unless canSeek() holds.
class RecordingSeeks {
public:
    // Runs off the main thread, and throws when the place cannot be proved.
    using Resolver = std::function<RealtimeSeekRange(const LocalLibrary&, const std::stop_token&)>;

    RecordingSeeks(const AppContext& context, PlaybackController& playback);

    PlaybackController& playback() const { return playback_; }
    // The recording is selected and in the player.
    bool canSeek(Uuid recordingID) const;

    // For a time that is on the file's clock already.
    void playFrom(Uuid recordingID, double seconds);
    void seekRealtime(const RealtimeSentence& sentence, const RealtimeDocument& document);
    // For live text, whose times the library must first prove. `failure` is the notice when it cannot. The outcome
    // is dropped when the selection or the player has changed meanwhile, or a later request was made.
    void playResolved(Uuid recordingID, Resolver resolve, std::string failure);

private:
    Task<> resolveAndPlay(Uuid recordingID, Resolver resolve, std::string failure, Uuid playerToken);

    const AppContext context_;
    PlaybackController& playback_;
    Job<> resolving_;
};

} // namespace orvane
