/*
 * Turns a position in a file into sound by filling a playback stream block by block in feed(). A
 * seek, a new rate, a new file and a new stop go through continueFrom(), which only moves
 * startTime_, marks the stream's audio stale and, while there is a stream, asks for feeding. The
 * next feed() discards the stale audio and cues the file. currentTime() is startTime_ plus what
 * has been heard since, so the order in which these are changed matters.
 */
#include "local/playback/AudioPlayer.h"

#include "base/Log.h"

#include <algorithm>
#include <cmath>

namespace orvane {

AudioPlayer::AudioPlayer(DescriptorAudioFile file, float rate, float volume, std::function<void()> needsFeeding)
    : file_(std::move(file)), rate_(rate), volume_(volume), needsFeeding_(std::move(needsFeeding)) {}

double AudioPlayer::currentTime() const {
    if (!stream_ || feeding_ == Feeding::stale)
        return startTime_;
    // The rate converts heard time to file time: 96000 frames at 48000 Hz and rate 1.5 are 2 s
    // heard and 3 s of the file.
    const double heard = static_cast<double>(stream_->framesHeard()) / metadata().sampleRate();
    return std::min(startTime_ + heard * rate_, static_cast<double>(lastFrame()) / metadata().sampleRate());
}

std::int64_t AudioPlayer::lastFrame() const {
    return std::min(stopFrame_.value_or(metadata().frameCount()), metadata().frameCount());
}

void AudioPlayer::play() {
    if (stream_)
        return;
    server_ = SoundServer::connect();
    stream_ = std::make_unique<PlaybackStream>(server_, file_.format(), needsFeeding_);
    continueFrom(startTime_);
}

void AudioPlayer::pause() {
    // currentTime() depends on the stream and the stop frame, so the position is taken before both
    // go.
    startTime_ = currentTime();
    stream_.reset();
    stopFrame_.reset();
}

void AudioPlayer::stopAt(std::optional<double> time) {
    stopFrame_ = time ? std::optional(std::llround(std::max(*time, 0.0) * metadata().sampleRate())) : std::nullopt;
    if (stream_)
        continueFrom(currentTime());
}

void AudioPlayer::seek(double time) {
    if (time >= duration())
        stream_.reset();
    continueFrom(time);
}

void AudioPlayer::setRate(float rate) {
    if (rate == rate_)
        return;
    // The position must be taken under the old rate, since currentTime() scales all that was heard
    // by rate_.
    continueFrom(currentTime());
    rate_ = rate;
}

void AudioPlayer::replaceFile(DescriptorAudioFile file) {
    const double time = currentTime();
    file_ = std::move(file);
    continueFrom(time);
}

void AudioPlayer::continueFrom(double time) {
    startTime_ = std::clamp(time, 0.0, duration());
    feeding_ = Feeding::stale;
    if (stream_)
        needsFeeding_();
}

AudioPlayer::Progress AudioPlayer::feed() {
    if (!stream_)
        return Progress::unchanged;
    try {
        if (feeding_ == Feeding::stale)
            cue();
        while (feeding_ == Feeding::running && stream_->hasRoom())
            writeBlock();
        if (!stream_->hasPlayedOut())
            return Progress::unchanged;
    } catch (const std::exception& error) {
        logWarning("playback", "Playback stopped: {}", error.what());
        pause();
        return Progress::failed;
    }
    if (lastFrame() < metadata().frameCount()) {
        // pause() forgets the stop frame, so the stop is worked out before it and set after it.
        const double stop = static_cast<double>(lastFrame()) / metadata().sampleRate();
        pause();
        startTime_ = stop;
        return Progress::stopped;
    }
    seek(duration());
    return Progress::ended;
}

void AudioPlayer::cue() {
    stream_->discard();
    file_.seek(std::min<std::int64_t>(std::llround(startTime_ * metadata().sampleRate()), lastFrame()));
    tempo_ = rate_ == 1 ? std::nullopt : std::optional(AudioFilter::tempo(file_.format(), rate_));
    feeding_ = Feeding::running;
}

void AudioPlayer::writeBlock() {
    constexpr std::size_t blockFrames = 2048;
    const auto channels = static_cast<std::size_t>(file_.format().channels);
    // A position past the last frame gives zero here, not a huge unsigned count.
    const auto left = static_cast<std::size_t>(std::max<std::int64_t>(lastFrame() - file_.position(), 0));
    block_.resize(std::min(blockFrames, left) * channels);
    block_.resize(file_.read(block_) * channels);
    const bool atEnd = file_.position() >= lastFrame();
    for (auto& sample : block_)
        sample = std::isfinite(sample) ? sample * volume_ : 0;

    if (tempo_) {
        stretched_.clear();
        tempo_->process(block_, stretched_);
        if (atEnd)
            tempo_->finish(stretched_);
    }
    stream_->write(tempo_ ? stretched_ : block_);
    // Without `complete`, feed() would go on writing to a finished stream.
    if (atEnd) {
        stream_->finish();
        feeding_ = Feeding::complete;
    }
}

} // namespace orvane
