/*
 * Drives the playback engine for the views through coroutines on one executor, and turns their
 * outcomes into a snapshot or an error text. clear() draws a new generation_, and later operations
 * on the recording carry it as their token, so a result that arrives after the next clear() is
 * dropped by accept() or showFailure(). load() waits for the engine to finish clearing before it
 * hands over audio. While the accepted state is playing, poll() fetches new snapshots and also
 * ends a preview at its limit. previewRequest_ does for previews what the generation does for
 * recordings.
 */
#include "app/playback/PlaybackController.h"

#include "app/FailureCause.h"
#include "base/Log.h"
#include "local/library/LocalLibraryError.h"
#include "local/playback/EditedAudio.h"
#include "local/playback/PlaybackEngine.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

constexpr std::string_view loadFailed = "音频无法播放";
constexpr std::string_view playFailed = "播放失败，音频文件未修改";
constexpr std::string_view seekFailed = "无法定位播放位置";
constexpr std::string_view trustedSeekFailed = "音频已变更或定位依据已失效";
constexpr std::string_view enhancementFailed = "人声增强失败，原录音未修改";
constexpr std::string_view previewFailed = "无法试听选区";

// Said before any work, as the editor says it: the voice equaliser renders what a cut does.
std::optional<std::string> enhancementRefusal(const std::optional<AudioMetadata>& audio) {
    // Without metadata there is nothing to refuse on, so the result is then empty.
    const auto refusal = audio ? editRefusal(*audio) : std::nullopt;
    if (refusal == EditRefusal::channels)
        return fmt::format("这条录音有 {} 个声道，只能为单声道或立体声的录音开启人声增强", audio->channelCount());
    if (refusal == EditRefusal::sampleRate)
        return fmt::format("这条录音的采样率为 {} Hz，只能为 8 至 192 kHz 的录音开启人声增强", audio->sampleRate());
    return std::nullopt;
}

// The failure as shown: a sound server that does not answer is named first.
std::string failureText(const std::exception& error, std::string_view message) {
    const auto cause = causeOf(error);
    if (cause && cause->kind == Cause::noSoundServer)
        return causeText(*cause, {}) + "，" + std::string(message);
    return std::string(message);
}

constexpr Duration pollInterval = 100ms;
// Shorter than the normal interval, because it decides how far past its end a preview can get
// before a poll notices.
constexpr Duration previewPollInterval = 25ms;

} // namespace

PlaybackController::PlaybackController(ExecutorPtr executor)
    : executor_(std::move(executor)), engine_(std::make_unique<PlaybackEngine>()) {}

// Defined here because PlaybackEngine is incomplete in the header, and unique_ptr needs the whole
// type to delete it.
PlaybackController::~PlaybackController() = default;

bool PlaybackController::available() const {
    return snapshot_.recordingID && !isOneOf(snapshot_.status, PlaybackStatus::empty, PlaybackStatus::failed);
}

// What belongs to the old recording is dropped before the single notify(), so observers see no mix
// of two recordings; the chosen rate_ is kept. The engine is cleared afterwards, in a job that
// load() joins.
Uuid PlaybackController::clear() {
    generation_ = Uuid::random();
    std::exchange(enhancement_, {}).cancel();
    std::exchange(polling_, {}).cancel();
    forgetPreview();
    snapshot_ = {.generation = generation_};
    enhanced_ = false;
    enhancementProgress_.reset();
    errorMessage_.reset();
    metadata_.reset();
    notify();
    clearing_ = spawnLogged(executor_, engine_->clear(generation_, ++requestOrder_));
    return generation_;
}

Task<> PlaybackController::load(VerifiedPlaybackAudio audio, LocalRecording item, Uuid token) {
    // The engine must have taken the new generation before it loads under it. Another clear() may
    // run during this wait, so the token is checked after it.
    co_await clearing_.join();
    if (token != generation_)
        co_return;
    try {
        // The audio must belong to this item and carry the same metadata. A mismatch throws into
        // the catch below, and the engine loads nothing.
        require(audio.source.recordingID == item.id && item.metadata == audio.source.metadata,
                LocalLibraryError::changedAudio);
        metadata_ = item.metadata;
        accept(co_await engine_->load(std::move(audio), token), token, true);
    } catch (const std::exception& error) {
        showFailure(error, loadFailed, token);
    }
}

void PlaybackController::toggle() {
    if (available())
        spawnLogged(executor_, setPlaying(snapshot_.status != PlaybackStatus::playing, generation_));
}

Task<> PlaybackController::setPlaying(bool playing, Uuid token) {
    try {
        const auto result = co_await (playing ? engine_->play(token) : engine_->pause(token));
        // A successful play removes only an earlier play failure, so an enhancement refusal stays
        // on show. Only the end is compared, because failureText() may have put a cause in front.
        accept(result, token, playing && errorMessage_ && errorMessage_->ends_with(playFailed));
    } catch (const std::exception& error) {
        showFailure(error, playFailed, token);
    }
}

void PlaybackController::seek(double time, bool play) {
    // Without play, any finite time goes to the engine; with it, the time must leave something to
    // play. In a 60 second recording seek(60) is passed on, while seek(60, true) is ignored.
    if (available() && std::isfinite(time) && (!play || (time >= 0 && time < snapshot_.duration)))
        spawnLogged(executor_, performSeek(time, play, generation_));
}

Task<> PlaybackController::performSeek(double time, bool play, Uuid token) {
    try {
        co_await finishSeek(co_await engine_->seek(time, token), play, token);
    } catch (const std::exception& error) {
        showFailure(error, seekFailed, token);
    }
}

Task<> PlaybackController::seekTrusted(RealtimeSeekRange range, Uuid token, bool play) {
    if (!available() || token != generation_ || snapshot_.recordingID != range.recordingID)
        co_return;
    try {
        co_await finishSeek(co_await engine_->seekTrusted(std::move(range), token), play, token);
    } catch (const std::exception& error) {
        showFailure(error, trustedSeekFailed, token);
    }
}

Task<> PlaybackController::finishSeek(PlaybackSnapshot sought, bool play, Uuid token) {
    accept(sought, token, play);
    // A seek made during playback comes back as playing and needs no second play().
    if (play && sought.status != PlaybackStatus::playing)
        accept(co_await engine_->play(token), token, true);
}

void PlaybackController::setRate(float rate) {
    if (std::ranges::count(playbackRates, rate) == 0)
        return;
    set(rate_, rate);
    spawnLogged(executor_, engine_->setRate(rate));
}

// Unsuitable audio blocks only switching on; switching off renders nothing and goes ahead.
void PlaybackController::toggleEnhancement() {
    if (enhancement_.isRunning()) {
        enhancement_.cancel();
    } else if (const auto refusal = enhancementRefusal(metadata_); refusal && available() && !enhanced_) {
        set(errorMessage_, *refusal);
    } else if (available()) {
        set(enhancementProgress_, 0.0);
        set(errorMessage_, std::nullopt);
        enhancement_ = spawnLogged(executor_, switchEnhancement(!enhanced_, snapshot_.duration, generation_));
    }
}

Task<> PlaybackController::switchEnhancement(bool on, double duration, Uuid token) {
    try {
        co_await (on ? startEnhancement(duration, token) : engine_->setEnhancedAudio(nullptr, token));
        // enhanced_ changes only once the engine has taken the change, while the progress below is
        // cleared after a failure or a cancellation too.
        if (token == generation_)
            set(enhanced_, on);
    } catch (const std::exception& error) {
        showFailure(error, enhancementFailed, token);
    }
    if (token == generation_)
        set(enhancementProgress_, std::nullopt);
}

Task<> PlaybackController::startEnhancement(double duration, Uuid token) {
    const auto source = co_await engine_->editSource(token);
    // The render covers the whole recording away from the executor, so each progress report is
    // sent back to it as a task of its own.
    auto rendering = co_await runOnOwnThread([&](const std::stop_token& stop) {
        return source.render(0, duration, true, stop, [&](double fraction) {
            spawnLogged(executor_, showEnhancementProgress(fraction, token));
        });
    });
    co_await engine_->setEnhancedAudio(std::move(rendering), token);
}

Task<> PlaybackController::showEnhancementProgress(double fraction, Uuid token) {
    // A report can arrive after the switch has ended; without the second test it would bring the
    // progress back.
    if (token == generation_ && enhancementProgress_)
        set(enhancementProgress_, fraction);
    co_return;
}

void PlaybackController::preview(double from, double to) {
    // Written as a negation so that NaN in either bound is refused, since these comparisons are
    // false for NaN.
    if (!available() || !(from >= 0 && from < to && to <= snapshot_.duration))
        return;
    forgetPreview();
    spawnLogged(executor_, startPreview(from, to, previewRequest_, generation_));
}

Task<> PlaybackController::startPreview(double from, double to, Uuid request, Uuid token) {
    try {
        co_await engine_->seek(from, token);
        // A newer preview or stopPreview() may have replaced the request during the seek, and this
        // one must then not start to play.
        if (request != previewRequest_)
            co_return;
        const auto playing = co_await engine_->play(token, to);
        if (request != previewRequest_)
            co_return;
        previewEnd_ = to;
        // A poll that is already running may be in its 100 ms sleep and would take up the 25 ms
        // interval only afterwards, so it is replaced.
        restartPolling();
        accept(playing, token, true);
    } catch (const std::exception& error) {
        showFailure(error, previewFailed, token);
    }
}

void PlaybackController::stopPreview() {
    forgetPreview();
    spawnLogged(executor_, setPlaying(false, generation_));
}

void PlaybackController::forgetPreview() {
    previewRequest_ = Uuid::random();
    previewEnd_.reset();
}

Task<PlaybackSnapshot> PlaybackController::endPreview(Uuid token) {
    // Remembered before the pause: if another preview begins meanwhile, seeking to the end of this
    // one would move the new one.
    const auto request = previewRequest_;
    const double end = *std::exchange(previewEnd_, std::nullopt);
    const auto paused = co_await engine_->pause(token);
    if (request != previewRequest_)
        co_return paused;
    // Polling notices the end late, so the position is put back: with an end at 12.00 and a pause
    // at 12.02, it comes to rest at 12.00. If that seek fails, the paused snapshot stands.
    co_return (co_await attempt(engine_->seek(end, token))).value_or(paused);
}

// Only playing changes the engine's state unasked, so an idle window is never woken for it.
Task<> PlaybackController::poll(Uuid token) {
    do {
        co_await sleepFor(previewEnd_ ? previewPollInterval : pollInterval);
        auto latest = co_await engine_->snapshot();
        // restartPolling() or clear() may have cancelled this job while it waited, and its
        // snapshot must not be accepted then.
        co_await checkCancelled();
        // A preview that stopped short of its end is finished as well; otherwise previewEnd_ would
        // remain and cut off the next ordinary playback.
        if (previewEnd_ && (*previewEnd_ <= latest.position || latest.status == PlaybackStatus::ended ||
                            latest.status == PlaybackStatus::paused))
            latest = co_await endPreview(token);
        accept(latest, token, false);
    } while (snapshot_.status == PlaybackStatus::playing);
}

void PlaybackController::restartPolling() {
    polling_.cancel();
    polling_ = spawnLogged(executor_, poll(generation_));
}

// The one way for an engine snapshot into snapshot_. Both the caller's token and the snapshot's
// own generation must be current. Polling passes false for clearingError, so a message stays on
// show while playback goes on.
void PlaybackController::accept(const PlaybackSnapshot& snapshot, const Uuid& token, bool clearingError) {
    if (token != generation_ || snapshot.generation != token)
        return;
    set(snapshot_, snapshot);
    if (snapshot.status == PlaybackStatus::failed)
        set(errorMessage_, playFailed);
    else if (clearingError)
        set(errorMessage_, std::nullopt);
    if (snapshot.status == PlaybackStatus::playing && !polling_.isRunning())
        restartPolling();
}

void PlaybackController::showFailure(const std::exception& error, std::string_view message, const Uuid& token) {
    // A cancellation was asked for, and a stale failure belongs to an earlier recording, so
    // neither is logged or shown.
    if (isCancelled(error) || token != generation_)
        return;
    logWarning("playback", "{}", error.what());
    set(errorMessage_, failureText(error, message));
}

} // namespace orvane
