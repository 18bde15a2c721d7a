#include "platform/sound/SoundMatch.h"

#include "support/base/Testing.h"

#include <cmath>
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

} // namespace
} // namespace orvane::test
