#pragma once

#include "base/Clock.h"
#include "platform/audio/Resampler.h"

#include <cstdint>
#include <optional>

namespace orvane {

// Lays the audio of one device along the system clock: frame N of the track was heard N frames after the origin.
// Tracks with one origin therefore stay in step, however their devices' own clocks drift.
//
// Arrival times jitter, but audio is only ever late. So the track judges by the earliest arrival of every two
// seconds, and works the difference off by resampling, too gently to be heard. Where audio was lost it puts silence;
// it never drops any. Not thread-safe.
class ClockedTrack {
public:
    // The first frame to be taken is `position`.
    ClockedTrack(AudioFormat format, Instant origin, std::int64_t position = 0);

    // `samples` follow those appended before, and the last of them arrived at `arrival`. Or, with `following` frames,
    // they are a part of a burst whose rest follows, the last of which arrived at `arrival`: the burst is judged
    // against the clock once its last part is there, as if it had come at once, but it need not be held all at once.
    void append(std::span<const float> samples, Instant arrival, std::int64_t following = 0);
    // Forgets what lies after the frame heard at `moment`.
    void endAt(Instant moment);
    // Adds the next frames to `mix`, and forgets them. Beyond end() the track is silent, and what comes after such
    // a pause is placed by its arrival.
    void takeInto(std::span<float> mix);
    // Adds the frames from `frame` on to `mix` without taking them: silence where the track holds none.
    void copyInto(std::int64_t frame, std::span<float> mix) const;

    const AudioFormat& format() const { return format_; }
    // The next frame to be taken, and the one after the last that is there.
    std::int64_t position() const { return position_; }
    std::int64_t end() const { return position_ + std::ssize(samples_) / format_.channels; }
    // The frames from position() until end().
    std::span<const float> untaken() const { return samples_; }
    // The frames of silence put where audio was lost.
    std::int64_t lostFrames() const { return lostFrames_; }
    // Lays all that has not been taken yet `frames` later, with silence before it, or earlier, leaving out as many of
    // the next frames: so that it follows on from another track that holds the same sound, and is laid as late as that
    // one, where the next frames are not heard.
    void moveUntaken(std::int64_t frames);

private:
    void appendSilence(std::int64_t frames);
    void followClock(std::int64_t lag);
    void beginWindow(std::int64_t previousLag);

    AudioFormat format_;
    Instant origin_;
    Resampler resampler_;
    std::vector<float> samples_;
    std::int64_t position_;
    // Absent while the track has a pause.
    std::optional<std::int64_t> windowStart_;
    // By how many frames the track was behind the clock at best, in this window and in the one before.
    std::int64_t leastLag_ = 0;
    std::int64_t previousLag_ = 0;
    std::int64_t lostFrames_ = 0;
};

// The whole frames that `duration` holds.
std::int64_t framesIn(Duration duration, int sampleRate);
// The time that `frames` take to be heard.
Duration durationOf(std::int64_t frames, int sampleRate);

} // namespace orvane
