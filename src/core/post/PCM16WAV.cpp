/*
 * Writes the header for a count of samples, and gets a count back by building the header that
 * count would need and comparing it with the first bytes. Both directions go through header(), so
 * its range check also bounds what frames() accepts.
 */
#include "core/post/PCM16WAV.h"

#include "core/post/PostTranscriptionError.h"

namespace orvane::PCM16WAV {

namespace {

std::string littleEndian(std::int64_t value, int width) {
    std::string bytes;
    for (int index = 0; index < width; ++index)
        bytes.push_back(static_cast<char>(value >> (8 * index)));
    return bytes;
}

} // namespace

std::string header(std::int64_t frames, bool gemini) {
    require(frames >= 1 && frames <= maximumFrames(gemini), PostTranscriptionError::invalidInput);
    constexpr int integerPcm = 1;
    constexpr int channels = 1;
    const auto dataBytes = frames * bytesPerFrame;
    const auto format = littleEndian(integerPcm, 2) + littleEndian(channels, 2) + littleEndian(sampleRate, 4) +
                        littleEndian(sampleRate * bytesPerFrame, 4) + littleEndian(bytesPerFrame, 2) +
                        littleEndian(8 * bytesPerFrame, 2);
    // The RIFF size leaves out its own first 8 bytes: one frame gives 44 - 8 + 2 = 38.
    return "RIFF" + littleEndian(headerBytes - 8 + dataBytes, 4) + "WAVEfmt " + littleEndian(std::ssize(format), 4) +
           format + "data" + littleEndian(dataBytes, 4);
}

std::int64_t frames(std::string_view wav, bool gemini) {
    const std::int64_t dataBytes = std::ssize(wav) - headerBytes;
    const auto count = dataBytes / bytesPerFrame;
    // Input shorter than a header fails too: 40 bytes give a count of -2, which header() refuses.
    require(dataBytes % bytesPerFrame == 0 && wav.starts_with(header(count, gemini)),
            PostTranscriptionError::invalidInput);
    return count;
}

} // namespace orvane::PCM16WAV
