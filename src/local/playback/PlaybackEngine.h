#pragma once

#include "base/Channel.h"
#include "base/Worker.h"
#include "core/live/RealtimeSeekRange.h"
#include "core/playback/PlaybackSession.h"
#include "local/playback/EditedAudio.h"

#include <variant>

namespace orvane {

class AudioPlayer;

// The application's one player. It plays a private snapshot, so nothing that happens in the library changes what is
// heard.
//
// A caller clears it under a new generation and then loads under the same. A request with another generation fails
// with Cancelled, so the latest wins. Await the operations from any executor: they run in order on the engine's own,
// which also feeds the sound server and therefore leaves files and the database to a worker.
class PlaybackEngine {
public:
    // Also has the temporary folders that a crash left removed.
    explicit PlaybackEngine(float volume = 1);
    ~PlaybackEngine();

    // Unloads, and abandons a load under way. It is ignored after a clear with a higher `order`.
    Task<> clear(Uuid generation, std::optional<std::uint64_t> order = {});
    // Needs no sound server. A failure leaves what was loaded.
    Task<PlaybackSnapshot> load(VerifiedPlaybackAudio audio, Uuid generation);

    // A recording that stands at its end starts again. With `until`, it is paused there, standing there, as soon as
    // it has played up to it, however late its caller looks. Without a sound server this fails with invalidAudio.
    Task<PlaybackSnapshot> play(Uuid generation, std::optional<double> until = std::nullopt);
    // Never fails: with another generation it does nothing.
    Task<PlaybackSnapshot> pause(Uuid generation);
    Task<PlaybackSnapshot> seek(double time, Uuid generation);
    // Seeks to the start of `range` if that provably belongs to the loaded file; else fails with changedAudio.
    Task<PlaybackSnapshot> seekTrusted(RealtimeSeekRange range, Uuid generation);
    Task<PlaybackSnapshot> snapshot();
    // Holds for later loads too. A rate that is not one of playbackRates is ignored.
    Task<> setRate(float rate);

    Task<RecordingAudioSource> editSource(Uuid generation);
    // Goes on at the same position in an enhanced rendering of the loaded audio, or with null in the plain audio.
    // A failure leaves what was playing.
    Task<> setEnhancedAudio(std::shared_ptr<const EditedAudio> rendering, Uuid generation);

    // Whether `source` is what is loaded, and the library still vouches for it. Never fails.
    Task<bool> loadedSourceIsCurrent(SpeakerSource source, Uuid generation);

private:
    template <class Function>
    Task<std::invoke_result_t<Function>> onEngine(Function function);

    // These run on the engine's executor.
    Task<> feedPlayer();
    Task<PlaybackSnapshot> performLoad(VerifiedPlaybackAudio audio, Uuid generation);
    Task<PlaybackSnapshot> performTrustedSeek(RealtimeSeekRange range, Uuid generation);
    Task<> performSwap(std::shared_ptr<const EditedAudio> rendering, Uuid generation);
    Task<bool> checkLoadedSource(SpeakerSource source, Uuid generation);
    Task<> confirmWithLibrary(Uuid generation);
    void startPlayer();
    PlaybackSnapshot seekNow(double time, Uuid generation);
    PlaybackSnapshot report(PlaybackStatus status);
    bool isCurrent(const Uuid& generation) const;
    void requireCurrent(const Uuid& generation) const;
    const RecordingAudioSource& loadedSource(const Uuid& generation) const;
    void unload();

    const ExecutorPtr executor_ = makeSerialExecutor("playback");
    Worker worker_{"playback-files"};
    Channel<std::monostate> feedRequests_;

    const float volume_;
    float rate_ = 1;
    std::uint64_t requestOrder_ = 0;
    std::stop_source loadStop_;
    PlaybackSession session_;
    // Set and cleared together.
    std::optional<RecordingAudioSource> source_;
    std::unique_ptr<AudioPlayer> player_;
    std::shared_ptr<const EditedAudio> enhancedAudio_;
};

} // namespace orvane
