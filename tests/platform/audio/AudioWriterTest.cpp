/*
 * Checks that audio written in each encoding reads back with the same frames in the same places,
 * and that failures while writing are reported. Sounds go through a writer into a file and come
 * back through the reader, or through ffmpeg so that a mistake shared by writer and reader would
 * show. Clicks near the end reveal shifts and lost packets, and exact sample values reveal
 * rounding and clipping.
 */
#include "platform/audio/AudioWriter.h"

#include "platform/audio/AudioReader.h"
#include "platform/files/Files.h"
#include "platform/process/ChildProcess.h"
#include "support/base/Testing.h"
#include "support/platform/TestAudio.h"

namespace orvane::test {
namespace {

TEST(AudioWriter, EveryEncodingReadsBackWithItsFramesInPlace) {
    const TemporaryFolder folder;
    for (const auto encoding : allCases<AudioEncoding>()) {
        for (const auto& [frames, format] :
             {std::pair{100'001, AudioFormat{48000, 2}}, {4'096, AudioFormat{44100, 1}}, {300, AudioFormat{8000, 1}}}) {
            SCOPED_TRACE(fmt::format("{} {}", rawValue(encoding), frames));
            // A click 200 frames before the end would be lost or moved if the last, partly filled
            // packet were dropped or the encoder's delay were left in.
            const auto sound = clicks(frames, {frames - 200}, format);
            const auto file = FileDescriptor::open(folder / "out", O_RDWR | O_CREAT | O_TRUNC);
            const auto writer = AudioWriter::create(file, encoding, format);
            // A first piece of 10 samples, 5 stereo frames, makes the writer carry a remainder
            // into the next call.
            writer->write(std::span(sound.samples).first(10));
            writer->write(std::span(sound.samples).subspan(10));
            writer->finish();
            // Finishing a second time must change nothing.
            writer->finish();

            const auto back = readSound(folder / "out");
            EXPECT_EQ(AudioReader(file).encoding(), encoding);
            EXPECT_EQ(writer->framesWritten(), frames);
            EXPECT_EQ(back.format, format);
            EXPECT_EQ(back.frames(), frames);
            EXPECT_EQ(back.peakFrame(), frames - 200);
            // The division rounds up: priming and audio together fill whole packets, and one frame
            // more opens another.
            if (encoding == AudioEncoding::m4aAac)
                EXPECT_EQ(writer->packetsWritten(), (aacPrimingFrames + frames - 1) / aacFramesPerPacket + 1);
        }
    }
}

TEST(AudioWriter, AnotherProgramFindsEveryPacketOfALongM4a) {
    const TemporaryFolder folder;
    // With the priming, the first fills the file's first run of packets exactly.
    for (const int frames : {511 * aacFramesPerPacket, 1100 * aacFramesPerPacket + 1}) {
        const auto file = writeSound(folder / "ours.m4a", clicks(frames, {frames - 200}), AudioEncoding::m4aAac);
        const auto decoded = folder / "decoded.wav";
        // With -xerror ffmpeg stops at the first error, so an exit status of 0 means that it met
        // none. -y lets the second round overwrite the decoded file.
        ASSERT_EQ(ChildProcess({"ffmpeg", "-v", "error", "-xerror", "-y", "-i", file, decoded}).wait(), 0);
        EXPECT_EQ(readSound(decoded).peakFrame(), frames - 200);
        EXPECT_EQ(readSound(file).frames(), frames);
    }
}

TEST(AudioWriter, SixteenBitsPassUnchangedInEveryChannelAndTheRestIsClipped) {
    const TemporaryFolder folder;
    // One frame of six channels: the two ends of the 16-bit range, its smallest step, a half, and
    // two values out of range. 1.5 becomes 32767 / 32768, the largest value there is, and -7
    // becomes -1.
    const Sound sound{{16000, 6}, {-1, 32767 / 32768.0f, 1 / 32768.0f, -0.5f, 1.5f, -7}};
    for (const auto encoding : {AudioEncoding::wavPcm16, AudioEncoding::cafPcm16, AudioEncoding::flac16})
        EXPECT_THAT(readSound(writeSound(folder / "out", sound, encoding)).samples,
                    testing::ElementsAre(-1, 32767 / 32768.0f, 1 / 32768.0f, -0.5f, 32767 / 32768.0f, -1))
            << rawValue(encoding);
    // Floating point has no such range, so 1.5 and -7 come back as they were.
    EXPECT_EQ(readSound(writeSound(folder / "out", sound, AudioEncoding::cafFloat)).samples, sound.samples);
}

TEST(AudioWriter, ACafThatWasNeverFinishedKeepsItsAudio) {
    const TemporaryFolder folder;
    const auto sound = tone(440, 0.5);
    // The writer is a temporary that goes at the end of the statement, without a call of finish().
    AudioWriter::create(FileDescriptor::open(folder / "out", O_RDWR | O_CREAT), AudioEncoding::cafFloat, sound.format)
        ->write(sound.samples);
    EXPECT_EQ(readSound(folder / "out").samples, sound.samples);
}

TEST(AudioWriter, ReportsAFullDiskAndAFormatThatItCannotEncode) {
    for (const auto encoding : allCases<AudioEncoding>()) {
        // Every write to /dev/full fails for want of space, whether it comes while writing or
        // while finishing.
        const auto outcome = outcomeOf([&] { writeSound("/dev/full", tone(440, 0.1), encoding); });
        EXPECT_TRUE(!outcome && isOutOfSpace(exceptionOf(outcome.error()))) << rawValue(encoding);
    }
    // AAC has no sample rate of 46050 Hz. Writing to /dev/null cannot run out of space, so the
    // format alone is the cause.
    EXPECT_ERROR(AudioError::unsupportedFormat, writeSound("/dev/null", silence(1, {46050, 1}), AudioEncoding::m4aAac));
}

} // namespace
} // namespace orvane::test
