#pragma once

#include "platform/audio/FFmpegPrivate.h"

#include <optional>
#include <vector>

namespace orvane::ffmpeg {

// Turns one stream's packets into interleaved floats. It trims nothing: priming and padding are the caller's.
class Decoder {
public:
    explicit Decoder(const AVCodecParameters& parameters);

    bool isLossless() const;
    // That of the first audio decoded, since a header may give half the rate or half the channels.
    std::optional<AudioFormat> format() const { return format_; }

    // Replaces `samples` with the audio of `packet`, which may be none. False when the packet is damaged.
    bool decode(AVPacket& packet, std::vector<float>& samples);
    // Forgets the packets so far, so that the same packets always give the same samples.
    void reset();

private:
    bool append(const AVFrame& frame, std::vector<float>& samples);

    const Owned<AVCodecParameters, avcodec_parameters_free> parameters_{allocated(avcodec_parameters_alloc())};
    const Frame frame_{allocated(av_frame_alloc())};
    CodecContext context_;
    std::optional<AudioFormat> format_;
    Converter converter_;
    // The sample format and channel count that the converter takes.
    std::pair<int, int> converterInput_;
};

} // namespace orvane::ffmpeg
