#include "platform/sound/SoundMatch.h"

#include "support/base/Testing.h"

#include <cmath>
#include <functional>
#include <random>

namespace orvane::test {
namespace {

constexpr std::int64_t window = 960;
constexpr std::int64_t most = 480;

// Stereo frames of `sound` from `from` on, `frames` of them.
std::vector<float> framesOf(const std::vector<float>& sound, std::int64_t from, std::int64_t frames) {
    return {sound.begin() + from * 2, sound.begin() + (from + frames) * 2};
}

std::vector<float> noise(std::int64_t frames, unsigned seed) {
    std::minstd_rand random(seed);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<float> sound(static_cast<std::size_t>(frames * 2));
    for (auto& each : sound)
        each = sample(random);
    return sound;
}

std::vector<float> tone(double frequency, std::int64_t frames, double amplitude) {
    std::vector<float> sound(static_cast<std::size_t>(frames * 2));
    for (std::int64_t frame = 0; frame < frames; ++frame)
        sound[frame * 2] = sound[frame * 2 + 1] =
            static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(frame) / 48'000));
    return sound;
}

// Where the later track holds the same sound `shift` frames later, at a third of the level and with a quieter sound
// beside it, as an output's monitor holds a playback: that shift, as far as it reaches.
TEST(SoundMatch, TheSameSoundIsFoundAtTheFrameWhereTheOtherTrackHoldsIt) {
    const auto played = noise(4 * window, 1);
    const auto other = noise(4 * window, 2);
    for (const std::int64_t shift : std::vector<std::int64_t>{-most, -7, -1, 0, 1, 3, 250, most}) {
        SCOPED_TRACE(shift);
        std::vector<float> monitor(played.size());
        for (std::size_t sample = 0; sample < played.size(); ++sample)
            monitor[sample] = 0.3f * played[sample] + 0.1f * other[sample];
        const auto earlier = framesOf(played, 2 * most, window);
        // The later track's frame `2 * most + shift` holds the earlier one's frame `2 * most`.
        std::vector<float> later(static_cast<std::size_t>((window + 2 * most) * 2));
        for (std::int64_t frame = 0; frame < window + 2 * most; ++frame)
            for (int channel = 0; channel < 2; ++channel)
                later[frame * 2 + channel] = monitor[(most + frame - shift) * 2 + channel];
        EXPECT_EQ(offsetOfSameSound(earlier, later, 2, most), shift);
    }
}

// A steady tone matches itself a period away as well: the nearest match is taken, which leaves out and repeats the
// least. Silence, and a sound that is not the other, match nowhere.
TEST(SoundMatch, ASteadyToneGoesOnFromTheNearestPeriodAndNothingMatchesSilenceOrAnotherSound) {
    const auto steady = tone(1000, 4 * window, 0.4);
    // It lies 100 frames earlier, and so 4 frames later, a period of 48 on.
    EXPECT_EQ(
        offsetOfSameSound(framesOf(steady, 2 * most, window), framesOf(steady, most + 100, window + 2 * most), 2, most),
        -4);
    const std::vector<float> silent(static_cast<std::size_t>((window + 2 * most) * 2));
    const auto some = noise(4 * window, 3);
    EXPECT_FALSE(offsetOfSameSound(framesOf(some, 0, window), silent, 2, most));
    EXPECT_FALSE(offsetOfSameSound(framesOf(silent, 0, window), framesOf(some, 0, window + 2 * most), 2, most));
    EXPECT_FALSE(
        offsetOfSameSound(framesOf(some, 0, window), framesOf(noise(4 * window, 4), 0, window + 2 * most), 2, most));
}

// A tone with a notch of silence every 50 ms, as a note or a voice changes now and then while its periods repeat.
std::vector<float> notchedTone(std::int64_t frames) {
    auto sound = tone(500, frames, 0.4);
    for (std::int64_t at = 2400; at < frames; at += 2400)
        std::fill_n(sound.begin() + at * 2, 96 * 2, 0.0f);
    return sound;
}

// Frames of a track that holds `sound` from `from` on later by `shiftAt` each of its frames, as far as `most` on each
// side of `frames` of it.
std::vector<float> heardLater(const std::vector<float>& sound, std::int64_t from, std::int64_t frames,
                              std::int64_t reach, const std::function<std::int64_t(std::int64_t)>& shiftAt) {
    std::vector<float> later(static_cast<std::size_t>((frames + 2 * reach) * 2));
    for (std::int64_t frame = 0; frame < frames + 2 * reach; ++frame)
        for (int channel = 0; channel < 2; ++channel)
            later[frame * 2 + channel] = sound[(from - reach + frame - shiftAt(frame)) * 2 + channel];
    return later;
}

// Noise of which each frame is much like the next 16, as a voice's sound goes on from one frame to the next.
std::vector<float> smoothNoise(std::int64_t frames, unsigned seed) {
    const auto some = noise(frames + 16, seed);
    std::vector<float> sound(static_cast<std::size_t>(frames * 2));
    for (std::int64_t frame = 0; frame < frames; ++frame)
        for (std::int64_t each = 0; each < 16; ++each)
            sound[frame * 2] = sound[frame * 2 + 1] += some[(frame + each) * 2] / 4;
    return sound;
}

// Two tracks laid up to 24 ms apart, further than 20 ms of a notched tone tell, as its periods repeat there: the whole
// 100 ms tell which period it is, and the last 20 ms the frame. Of two that drift apart by 4 frames along it, the frame
// at the end, not the one that the whole matches best.
TEST(SoundMatch, TheFrameAtTheEndIsFoundBeyondWhatAShortStretchTellsApartAndWhereTheTracksDrift) {
    constexpr std::int64_t whole = 4800;
    constexpr std::int64_t wholeMost = 1920;
    constexpr std::int64_t from = 3 * whole;
    const auto notched = notchedTone(6 * whole);
    const auto smooth = smoothNoise(6 * whole, 5);
    struct Case {
        const char* name;
        const std::vector<float>& sound;
        std::function<std::int64_t(std::int64_t)> shiftAt;
        std::int64_t atEnd;
    };
    const auto steady = [](std::int64_t shift) { return [shift](std::int64_t) { return shift; }; };
    // One frame more every 20 ms of the first 80 ms.
    const auto drifting = [](std::int64_t frame) {
        return 10 + std::clamp<std::int64_t>((frame - wholeMost) / window, 0, 4);
    };
    for (const auto& [name, sound, shiftAt, atEnd] : std::vector<Case>{{"24 ms later", notched, steady(1152), 1152},
                                                                       {"20 ms earlier", notched, steady(-960), -960},
                                                                       {"13 ms later", notched, steady(624), 624},
                                                                       {"a period earlier", notched, steady(-96), -96},
                                                                       {"in step", notched, steady(0), 0},
                                                                       {"drifting", smooth, drifting, 14}}) {
        SCOPED_TRACE(name);
        const auto later = heardLater(sound, from, whole, wholeMost, shiftAt);
        EXPECT_EQ(offsetOfSameSoundAtEnd(framesOf(sound, from, whole), later, 2, wholeMost, window, most), atEnd);
    }
    EXPECT_FALSE(offsetOfSameSoundAtEnd(framesOf(smooth, from, whole),
                                        heardLater(noise(6 * whole, 6), from, whole, wholeMost, steady(0)), 2,
                                        wholeMost, window, most));
}

} // namespace
} // namespace orvane::test
