/*
 * Runs playback requests on a serial executor and leaves file work to a worker. clear() sets a
 * generation, load() puts a snapshot and a player in place for it, and later requests are checked
 * against it. Other requests can run while a coroutine waits for the worker, so after the wait it
 * checks again before it touches the player. The player asks for feeding through a channel that
 * feedPlayer() answers on the same executor, and session_ holds the state that callers get as
 * snapshots.
 */
#include "local/playback/PlaybackEngine.h"

#include "base/Job.h"
#include "base/Log.h"
#include "local/library/LocalLibraryError.h"
#include "local/playback/AudioPlayer.h"
#include "platform/sound/SoundServer.h"

#include <algorithm>

namespace orvane {

namespace {

bool isSameLength(const AudioMetadata& a, const AudioMetadata& b) {
    constexpr double tolerance = 0.1;
    return std::abs(a.duration() - b.duration()) < tolerance;
}

// Turns a plain function into a coroutine. The function is a by-value parameter, so it and its
// captures live in the coroutine's frame until it has run.
template <class Function>
Task<std::invoke_result_t<Function>> asTask(Function function) {
    co_return function();
}

std::pair<RecordingAudioSource, DescriptorAudioFile> prepare(const VerifiedPlaybackAudio& audio,
                                                             const std::stop_token& stop) {
    auto snapshot = std::make_shared<const FileDescriptor>(
        makePlaybackSnapshot(audio.descriptor->openPlaybackHandle(), audio.source.fingerprint, stop));
    DescriptorAudioFile file(*snapshot, stop);
    // The copy must have the length given in the source's metadata, within 0.1 s: 60.05 s against
    // 60 s passes, 60.2 s fails.
    require(isSameLength(file.metadata(), audio.source.metadata), LocalLibraryError::invalidAudio);
    audio.descriptor->validate(false);
    return {RecordingAudioSource{audio, std::move(snapshot)}, std::move(file)};
}

} // namespace

PlaybackEngine::PlaybackEngine(float volume) : volume_(std::clamp(volume, 0.0f, 1.0f)) {
    worker_.post(PlaybackFolder::removeStale);
    spawnLogged(executor_, feedPlayer());
}

PlaybackEngine::~PlaybackEngine() {
    // Queued work uses `this`, so the draining happens here, while the members still exist.
    executor_->drain();
}

// A plain function cannot suspend, so it runs as one step that no other request on the executor
// can split.
template <class Function>
Task<std::invoke_result_t<Function>> PlaybackEngine::onEngine(Function function) {
    return runOn(executor_, asTask(std::move(function)));
}

Task<> PlaybackEngine::feedPlayer() {
    while (co_await feedRequests_.receive()) {
        // Requests that are queued, such as the seeks of a drag, come first and are then heard as one.
        co_await yieldTurn();
        co_await checkCancelled();
        // The queue is emptied before feed(), not after, so a request that arrives during feeding
        // starts another round.
        while (feedRequests_.tryReceive()) {
        }
        const auto progress = player_ ? player_->feed() : AudioPlayer::Progress::unchanged;
        // A stop counts as a pause, with the position read from the player; ended and failed
        // complete the session instead.
        if (progress == AudioPlayer::Progress::stopped)
            report(PlaybackStatus::paused);
        else if (progress != AudioPlayer::Progress::unchanged)
            session_.complete(session_.snapshot().generation, progress == AudioPlayer::Progress::ended);
    }
}

Task<> PlaybackEngine::clear(Uuid generation, std::optional<std::uint64_t> order) {
    return onEngine([=, this] {
        // After an order of 7, a clear with 5 is ignored, one with 7 still runs, and one without
        // an order runs and leaves the 7 in place.
        if (order && *order < requestOrder_)
            return;
        requestOrder_ = order.value_or(requestOrder_);
        loadStop_.request_stop();
        unload();
        session_.select(std::nullopt, 0, generation);
    });
}

void PlaybackEngine::unload() {
    player_.reset();
    source_.reset();
    enhancedAudio_.reset();
}

Task<PlaybackSnapshot> PlaybackEngine::load(VerifiedPlaybackAudio audio, Uuid generation) {
    return runOn(executor_, performLoad(std::move(audio), generation));
}

Task<PlaybackSnapshot> PlaybackEngine::performLoad(VerifiedPlaybackAudio audio, Uuid generation) {
    requireCurrent(generation);
    std::stop_source stop;
    // The new source replaces the old one, whose load is stopped, so a load that is overtaken
    // cannot install its file.
    std::exchange(loadStop_, stop).request_stop();
    const std::stop_callback forward(co_await currentStopToken(), [&] { stop.request_stop(); });

    // A failure is held back until the token has been checked, so a stopped load ends as
    // cancelled, whatever error the stopping caused. clear() stops the same token, so a generation
    // that changed during the wait is also caught before unload() touches what is loaded.
    auto prepared = co_await attempt(worker_.run([&] { return prepare(audio, stop.get_token()); }));
    throwIfCancelled(stop.get_token());
    auto [source, file] = unwrap(std::move(prepared));

    unload();
    source_ = std::move(source);
    player_ = std::make_unique<AudioPlayer>(std::move(file), rate_, volume_, [this] { feedRequests_.send({}); });
    session_.select(audio.source.recordingID, player_->duration(), generation);
    co_return session_.snapshot();
}

Task<PlaybackSnapshot> PlaybackEngine::play(Uuid generation, std::optional<double> until) {
    return onEngine([=, this] {
        requireCurrent(generation);
        require(player_ != nullptr, LocalLibraryError::missingAudio);
        if (player_->currentTime() >= player_->duration())
            player_->seek(0);
        // The stop is set before the stream starts, so that no audio past it is written. A null
        // `until` removes an earlier stop.
        player_->stopAt(until);
        startPlayer();
        return report(PlaybackStatus::playing);
    });
}

// A sound server that does not answer is a cause of its own; any other failure is audio that cannot be played.
void PlaybackEngine::startPlayer() {
    try {
        player_->play();
    } catch (const std::exception& error) {
        if (isError(error, SoundError::unavailable))
            throw;
        logWarning("playback", "{}", error.what());
        throw Error(LocalLibraryError::invalidAudio);
    }
}

Task<PlaybackSnapshot> PlaybackEngine::pause(Uuid generation) {
    return onEngine([=, this] {
        if (!isCurrent(generation) || !player_)
            return session_.snapshot();
        player_->pause();
        // A failure stands until the next selection, or until playing again works; a pause is no way out of it.
        const bool failed = session_.snapshot().status == PlaybackStatus::failed;
        return report(failed ? PlaybackStatus::failed : PlaybackStatus::paused);
    });
}

Task<PlaybackSnapshot> PlaybackEngine::seek(double time, Uuid generation) {
    return onEngine([=, this] { return seekNow(time, generation); });
}

PlaybackSnapshot PlaybackEngine::seekNow(double time, Uuid generation) {
    requireCurrent(generation);
    require(player_ != nullptr, LocalLibraryError::missingAudio);
    player_->seek(session_.seek(time));
    return session_.snapshot();
}

Task<PlaybackSnapshot> PlaybackEngine::seekTrusted(RealtimeSeekRange range, Uuid generation) {
    return runOn(executor_, performTrustedSeek(std::move(range), generation));
}

Task<PlaybackSnapshot> PlaybackEngine::performTrustedSeek(RealtimeSeekRange range, Uuid generation) {
    requireCurrent(generation);
    require(source_.has_value(), LocalLibraryError::changedAudio);
    const auto& loaded = source_->original.source;
    // The two durations may differ by almost 0.1 s, so the range must fit the shorter: with 60.05
    // and 60 s, an end of 60.02 is refused.
    require(range.recordingID == loaded.recordingID && range.fingerprint == loaded.fingerprint && range.start >= 0 &&
                range.start < range.end && range.end <= std::min(loaded.metadata.duration(), player_->duration()),
            LocalLibraryError::changedAudio);
    co_await confirmWithLibrary(generation);
    co_await checkCancelled();
    co_return seekNow(range.start, generation);
}

Task<PlaybackSnapshot> PlaybackEngine::snapshot() {
    return onEngine([this] {
        const auto status = session_.snapshot().status;
        return player_ && status != PlaybackStatus::ended ? report(status) : session_.snapshot();
    });
}

Task<> PlaybackEngine::setRate(float rate) {
    return onEngine([=, this] {
        if (std::ranges::count(playbackRates, rate) == 0)
            return;
        // Kept outside the player because performLoad() gives it to the next one.
        rate_ = rate;
        if (player_)
            player_->setRate(rate);
    });
}

Task<RecordingAudioSource> PlaybackEngine::editSource(Uuid generation) {
    return onEngine([=, this] { return loadedSource(generation); });
}

Task<> PlaybackEngine::setEnhancedAudio(std::shared_ptr<const EditedAudio> rendering, Uuid generation) {
    return runOn(executor_, performSwap(std::move(rendering), generation));
}

Task<> PlaybackEngine::performSwap(std::shared_ptr<const EditedAudio> rendering, Uuid generation) {
    co_await checkCancelled();
    const auto source = loadedSource(generation);
    require(!rendering || (rendering->enhanced() && rendering->source().descriptor == source.original.descriptor),
            LocalLibraryError::changedAudio);

    auto file = co_await worker_.run([&](const std::stop_token& stop) {
        return rendering ? DescriptorAudioFile(FileDescriptor::open(rendering->url(), O_RDONLY), stop)
                         : DescriptorAudioFile(*source.snapshot, stop);
    });
    co_await checkCancelled();
    // Each load makes a new snapshot, so comparing the pointers also catches a reload of the same
    // recording during the wait.
    require(loadedSource(generation).snapshot == source.snapshot && isSameLength(file.metadata(), player_->metadata()),
            LocalLibraryError::changedAudio);
    player_->replaceFile(std::move(file));
    // Holding the rendering keeps its file in place; the previous one is let go only after the
    // player has switched.
    enhancedAudio_ = std::move(rendering);
}

Task<bool> PlaybackEngine::loadedSourceIsCurrent(SpeakerSource source, Uuid generation) {
    return runOn(executor_, checkLoadedSource(std::move(source), generation));
}

Task<bool> PlaybackEngine::checkLoadedSource(SpeakerSource source, Uuid generation) {
    if (!source_ || source_->original.source != source)
        co_return false;
    // A failure, such as a changed generation, becomes false here.
    co_return (co_await attempt(confirmWithLibrary(generation))).has_value();
}

Task<> PlaybackEngine::confirmWithLibrary(Uuid generation) {
    // This is a copy, since source_ may be replaced while the worker runs.
    const auto audio = loadedSource(generation).original;
    co_await worker_.run([&] {
        // The call is made on both sides of the validation, so that a change it detects in between
        // still fails the check.
        audio.authority();
        audio.descriptor->validate(false);
        audio.authority();
    });
    require(loadedSource(generation).original.descriptor == audio.descriptor, LocalLibraryError::changedAudio);
}

PlaybackSnapshot PlaybackEngine::report(PlaybackStatus status) {
    session_.update(player_->currentTime(), status);
    return session_.snapshot();
}

bool PlaybackEngine::isCurrent(const Uuid& generation) const {
    return generation == session_.snapshot().generation;
}

void PlaybackEngine::requireCurrent(const Uuid& generation) const {
    if (!isCurrent(generation))
        throw Cancelled();
}

// The reference lasts only until the next unload, so callers that wait for the worker copy what
// they need.
const RecordingAudioSource& PlaybackEngine::loadedSource(const Uuid& generation) const {
    if (!isCurrent(generation) || !source_)
        throw Cancelled();
    return *source_;
}

} // namespace orvane
