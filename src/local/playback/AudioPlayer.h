#pragma once

#include "local/library/DescriptorAudioFile.h"
#include "platform/audio/AudioFilter.h"
#include "platform/sound/PlaybackStream.h"

#include <optional>

namespace orvane {

// Plays one file. Times are in seconds. It has a stream at the sound server only while it plays, so a paused player
// keeps no device awake. Not thread-safe.
class AudioPlayer {
public:
    // `needsFeeding` is called, on any thread, when feed() has something to do. It must only hand over.
    AudioPlayer(DescriptorAudioFile file, float rate, float volume, std::function<void()> needsFeeding);

    double duration() const { return file_.metadata().duration(); }
    const AudioMetadata& metadata() const { return file_.metadata(); }
    // What is being heard, which is well behind what is being decoded.
    double currentTime() const;

    // Fails with Error<SoundError>.
    void play();
    // Also forgets where the player was to stop.
    void pause();
    // Plays no further than `time`, where the player then stops as if paused; none plays on to the end of the file.
    void stopAt(std::optional<double> time);

    // While playing, these are heard at once. Their failures surface in feed().
    void seek(double time);
    void setRate(float rate);
    // Goes on at the same time in another rendering, which has the same sample rate and channels.
    void replaceFile(DescriptorAudioFile file);

    // Keeps the stream filled. The player stops when the file has played to its end, where it was to stop
    // (`stopped`, standing there), or when it cannot go on.
    enum class Progress { unchanged, ended, stopped, failed };
    Progress feed();

private:
    void continueFrom(double time);
    // The frame after the last that is to be heard.
    std::int64_t lastFrame() const;
    void cue();
    void writeBlock();

    DescriptorAudioFile file_;
    float rate_;
    const float volume_;
    const std::function<void()> needsFeeding_;
    std::shared_ptr<SoundServer> server_;
    std::unique_ptr<PlaybackStream> stream_;
    std::optional<std::int64_t> stopFrame_;
    std::optional<AudioFilter> tempo_;

    // Where the stream's audio begins; without a stream, where the player stands.
    double startTime_ = 0;
    // `stale`: the stream holds audio from before a seek or a change of speed.
    enum class Feeding { stale, running, complete } feeding_ = Feeding::stale;
    std::vector<float> block_;
    std::vector<float> stretched_;
};

} // namespace orvane
