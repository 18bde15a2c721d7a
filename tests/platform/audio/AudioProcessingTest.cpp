/*
 * Checks sample rate conversion and the tempo and equalizer filters on generated clicks and tones.
 * Every sound goes through a processor in short blocks and is flushed at the end, and the output
 * is then measured for length, click position, pitch or amplitude.
 */
#include "platform/audio/AudioFilter.h"
#include "platform/audio/Resampler.h"
#include "support/base/Testing.h"
#include "support/platform/TestAudio.h"

namespace orvane::test {
namespace {

// Feeds blocks of 0.125 s, so state has to carry over from one block to the next. Without finish()
// the samples that the processor still holds back would be missing from the end.
Sound passThrough(auto processor, const Sound& input, AudioFormat outputFormat) {
    Sound output{outputFormat};
    for (double time = 0; time < input.seconds(); time += 0.125)
        processor.process(input.slice(time, time + 0.125).samples, output.samples);
    processor.finish(output.samples);
    return output;
}

Sound resample(const Sound& input, AudioFormat to) {
    return passThrough(Resampler(input.format, to), input, to);
}

TEST(Resampler, KeepsTimeAndGivesTheExactLength) {
    // 100001 frames at 44100 Hz make 108844.6 at 48000 Hz, rounded to 108845, and the click at one
    // second moves from frame 44100 to 48000.
    const auto up = resample(clicks(100'001, {44'100}, {44100, 1}), {48000, 2});
    EXPECT_EQ(up.frames(), 108'845);
    EXPECT_EQ(up.peakFrame(), 48'000);
    EXPECT_EQ(up.channel(0).samples, up.channel(1).samples);

    const auto down = resample(tone(440, 1, {48000, 2}), {16000, 1});
    EXPECT_EQ(down.frames(), 16'000);
    EXPECT_NEAR(down.amplitudeAt(440), 0.5, 0.01);

    EXPECT_EQ(resample(clicks(7, {}), {16000, 1}).frames(), 2);
    // Stereo becomes mono by averaging: (1 + 0) / 2 = 0.5 and (0.25 - 0.75) / 2 = -0.25.
    EXPECT_THAT(resample({{8000, 2}, {1, 0, 0.25f, -0.75f}}, {8000, 1}).samples, testing::ElementsAre(0.5f, -0.25f));
}

TEST(AudioFilter, TempoChangesTheLengthAndNotThePitch) {
    for (const auto& [speed, channels] : {std::pair{0.5, 1}, {1.25, 6}, {2.0, 2}}) {
        const auto input = tone(440, 2, {44100, channels});
        const auto output = passThrough(AudioFilter::tempo(input.format, speed), input, input.format);
        // Two seconds last 4 s at speed 0.5 and 1 s at speed 2.
        EXPECT_NEAR(output.seconds(), 2 / speed, 0.06) << speed;
        EXPECT_NEAR(output.pitch(), 440, 2) << speed;
    }
}

TEST(AudioFilter, TheVoiceEqualizerCutsRumbleAndLiftsSpeech) {
    for (const auto& [frequency, decibels] : {std::pair{60, -8.6}, {2400, 4.0}, {15000, 0.0}}) {
        const auto input = tone(frequency, 1, {48000, 2}, 0.25f);
        const auto output = passThrough(AudioFilter::voiceEqualizer(input.format), input, input.format);
        EXPECT_EQ(output.frames(), input.frames());
        // The gain in decibels relative to the input amplitude of 0.25: 4 dB gives about 0.40,
        // still below full scale.
        EXPECT_NEAR(20 * std::log10(output.amplitudeAt(frequency) / 0.25), decibels, 0.3) << frequency;
    }
}

} // namespace
} // namespace orvane::test
