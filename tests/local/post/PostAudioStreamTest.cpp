/*
 * Sounds are encoded to real files, opened as a stream and cut into 16 kHz, 16-bit WAVs, whose
 * lengths and samples are then compared. A cut names its first frame and the most frames it may
 * hold. One stream is cut from front to back, so a test that starts elsewhere opens a fresh one
 * with streamOf.
 */
#include "local/post/PostAudioStream.h"

#include "core/post/PCM16WAV.h"
#include "core/post/PostTranscriptionError.h"
#include "platform/files/Files.h"
#include "support/base/Testing.h"
#include "support/platform/TestAudio.h"

namespace orvane::test {

namespace {

PostAudioStream streamOf(const Path& path) {
    const auto file = FileDescriptor::open(path, O_RDONLY);
    return {file, DescriptorAudioFile(file).metadata()};
}

std::string samplesOf(const std::string& wav) {
    return wav.substr(PCM16WAV::headerBytes);
}

TEST(PostAudioStream, CutsJoinWithoutASeamAndEndExactlyAtTheRoundedUpLength) {
    const TemporaryFolder folder;
    auto sound = tone(440, 1, {44100, 1});
    // One sample over a second: 44'101 samples at 44.1 kHz make 16'000.36 frames at 16 kHz, which
    // round up to 16'001.
    sound.samples.push_back(0);
    for (const auto encoding : {AudioEncoding::wavPcm16, AudioEncoding::m4aAac}) {
        const auto path = writeSound(folder / "tone", sound, encoding);
        const auto whole = streamOf(path).cut(0, 20'000);
        ASSERT_EQ(PCM16WAV::frames(whole), 16'001);
        replaceFile(folder / "whole.wav", whole);
        EXPECT_NEAR(readSound(folder / "whole.wav").amplitudeAt(440), 0.5, 0.03);

        auto stream = streamOf(path);
        auto joined = samplesOf(stream.cut(0, 7000));
        joined += samplesOf(stream.cut(7000, 9000));
        EXPECT_FALSE(stream.atEnd());
        joined += samplesOf(stream.cut(16'000, 1));
        EXPECT_TRUE(stream.atEnd());
        EXPECT_TRUE(joined == samplesOf(whole));
        EXPECT_TRUE(samplesOf(streamOf(path).cut(7000, 100)) == joined.substr(14'000, 200));
        // This stream has been read to its end, so it can't go back to frame 0, and frame 16'001
        // is one past its last.
        EXPECT_ERROR(PostTranscriptionError::invalidInput, stream.cut(0, 1));
        EXPECT_ERROR(PostTranscriptionError::invalidInput, stream.cut(16'001, 1));
    }
}

TEST(PostAudioStream, TakesTheLoudestChannelAndClips) {
    const TemporaryFolder folder;
    // Four frames of three channels. The first yields -0.7 * 32767 = -22937, the tie of 0.5 and
    // -0.5 goes to the earlier channel, and 1.5 is held at 32767.
    Sound sound{{16000, 3}, {0.2f, -0.7f, 0.5f, 0.5f, -0.5f, 0, 0, 1.5f, 0, 0, 0, -1}};
    const auto wav = streamOf(writeSound(folder / "a", sound, AudioEncoding::wavFloat)).cut(0, 10);
    std::vector<std::int16_t> pcm(PCM16WAV::frames(wav));
    std::memcpy(pcm.data(), wav.data() + PCM16WAV::headerBytes, pcm.size() * 2);
    EXPECT_THAT(pcm, testing::ElementsAre(-22937, 16384, 32767, -32767));

    // One NaN refuses the cut, though the channel beside it holds 0.5.
    sound.samples[4] = NAN;
    EXPECT_ERROR(PostTranscriptionError::invalidInput,
                 streamOf(writeSound(folder / "a", sound, AudioEncoding::wavFloat)).cut(0, 10));
}

} // namespace

} // namespace orvane::test
