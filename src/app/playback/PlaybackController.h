#pragma once

#include "app/Observable.h"
#include "base/Job.h"
#include "core/library/AudioMetadata.h"
#include "core/live/RealtimeSeekRange.h"
#include "core/playback/PlaybackSession.h"

namespace orvane {

class PlaybackEngine;
struct LocalRecording;
struct VerifiedPlaybackAudio;

// What the views show of the player, and what they ask of it. Times are in seconds.
//
// Each selection starts with clear(), whose token is then given to load(). Whatever belongs to an older token
// changes nothing and shows nothing. No operation fails: a failure becomes errorMessage().
class PlaybackController : public Observable {
public:
    // Owns the engine. `executor` is the main one, and must be drained before the controller is destroyed.
    explicit PlaybackController(ExecutorPtr executor);
    ~PlaybackController() override;

    const PlaybackSnapshot& snapshot() const { return snapshot_; }
    // Whether a recording is loaded and can be played. Until then the actions below do nothing.
    bool available() const;
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    float rate() const { return rate_; }
    bool enhanced() const { return enhanced_; }
    // From 0 to 1 while enhancement is being switched.
    std::optional<double> enhancementProgress() const { return enhancementProgress_; }

    // For editSource() and loadedSourceIsCurrent().
    PlaybackEngine& engine() const { return *engine_; }
    const Uuid& generation() const { return generation_; }

    // Unloads, and gives the new token.
    Uuid clear();
    Task<> load(VerifiedPlaybackAudio audio, LocalRecording item, Uuid token);

    void toggle();
    // With `play`, a time that is not inside the recording is ignored.
    void seek(double time, bool play = false);
    Task<> seekTrusted(RealtimeSeekRange range, Uuid token, bool play);
    // One of playbackRates. It may be set before anything is loaded.
    void setRate(float rate);
    // While a switch is under way, this cancels it.
    void toggleEnhancement();

    // Plays a range and pauses at its end.
    void preview(double from, double to);
    void stopPreview();

private:
    Task<> setPlaying(bool playing, Uuid token);
    Task<> performSeek(double time, bool play, Uuid token);
    Task<> finishSeek(PlaybackSnapshot sought, bool play, Uuid token);
    Task<> switchEnhancement(bool on, double duration, Uuid token);
    Task<> startEnhancement(double duration, Uuid token);
    Task<> showEnhancementProgress(double fraction, Uuid token);
    Task<> startPreview(double from, double to, Uuid request, Uuid token);
    Task<PlaybackSnapshot> endPreview(Uuid token);
    Task<> poll(Uuid token);
    void restartPolling();
    void forgetPreview();
    void accept(const PlaybackSnapshot& snapshot, const Uuid& token, bool clearingError);
    void showFailure(const std::exception& error, std::string_view message, const Uuid& token);

    const ExecutorPtr executor_;
    const std::unique_ptr<PlaybackEngine> engine_;

    Uuid generation_ = Uuid::random();
    PlaybackSnapshot snapshot_{.generation = generation_};
    std::optional<std::string> errorMessage_;
    // Of the recording being loaded, for what may be rendered of it.
    std::optional<AudioMetadata> metadata_;
    float rate_ = 1;
    bool enhanced_ = false;
    std::optional<double> enhancementProgress_;

    std::uint64_t requestOrder_ = 0;
    Uuid previewRequest_;
    std::optional<double> previewEnd_;
    Job<> clearing_;
    Job<> polling_;
    Job<> enhancement_;
};

} // namespace orvane
