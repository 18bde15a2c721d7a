/*
 * Checks the format, then passes a duplicate of the file to the PCM writer or to the encoding one,
 * which alone gets a bit rate and a fill.
 */
#include "base/Error.h"
#include "platform/audio/WritersPrivate.h"

namespace orvane {

std::unique_ptr<AudioWriter> AudioWriter::create(const FileDescriptor& file, AudioEncoding encoding, AudioFormat format,
                                                 int bitRate, std::optional<std::int64_t> frames) {
    constexpr int channelLimit = 64;
    constexpr int defaultBitRatePerChannel = 64000;
    // The channel limit also keeps the default bit rate within an int: at most 64 * 64,000 =
    // 4,096,000.
    require(format.sampleRate > 0 && format.channels > 0 && format.channels <= channelLimit,
            AudioError::unsupportedFormat);
    if (!isOneOf(encoding, AudioEncoding::m4aAac, AudioEncoding::flac16, AudioEncoding::flac24))
        return makePcmWriter(file.duplicate(), encoding, format);
    // The last argument is the frames that round the audio up to whole AAC packets: 2,500 frames
    // leave 452 over, so 572 make it 3,072. The outer remainder turns a full 1,024 into 0 when
    // nothing is left over.
    return makeEncodingWriter(file.duplicate(), encoding, format,
                              bitRate > 0 ? bitRate : defaultBitRatePerChannel * format.channels,
                              encoding == AudioEncoding::m4aAac && frames
                                  ? (aacFramesPerPacket - *frames % aacFramesPerPacket) % aacFramesPerPacket
                                  : 0);
}

} // namespace orvane
