#pragma once

#include "platform/audio/FFmpegPrivate.h"

#include <deque>
#include <optional>
#include <vector>

namespace orvane::ffmpeg {

// Turns one stream's packets into interleaved floats. It trims nothing: priming and padding are the caller's.
// A lossless codec whose frames stand alone is decoded on several threads, so its audio comes out a few packets late.
class Decoder {
public:
    explicit Decoder(const AVCodecParameters& parameters);

    bool isLossless() const;
    // That of the first audio decoded, since a header may give half the rate or half the channels.
    std::optional<AudioFormat> format() const { return format_; }
    // The bits of each sample where the codec gives integers, as PCM and lossless codecs mostly do; none where it
    // gives floating point. Known once audio has been decoded.
    std::optional<int> integerBits() const { return integerBits_; }

    // Replaces `samples` with the next audio to come out, which may be none. A null `packet` says that the packets
    // have ended, and then each call gives one more piece of what was held back. False when that audio is damaged.
    bool decode(AVPacket* packet, std::vector<float>& samples);
    // How many packets it may hold back.
    int delay() const { return (context_->active_thread_type & FF_THREAD_FRAME) ? context_->thread_count : 0; }
    // The timestamp of the packet that the last audio given came from.
    std::int64_t timestamp() const { return timestamp_; }
    // Forgets the packets so far, so that the same packets always give the same samples.
    void reset();

private:
    // The audio of one packet, or its damage, waiting its turn.
    struct Piece {
        std::int64_t timestamp = AV_NOPTS_VALUE;
        bool usable = true;
        std::vector<float> samples;
    };

    bool decodeAtOnce(AVPacket* packet, std::vector<float>& samples);
    bool decodeAhead(AVPacket* packet, std::vector<float>& samples);
    void receiveAhead();
    bool append(const AVFrame& frame, std::vector<float>& samples);

    const Owned<AVCodecParameters, avcodec_parameters_free> parameters_{allocated(avcodec_parameters_alloc())};
    const Frame frame_{allocated(av_frame_alloc())};
    CodecContext context_;
    std::optional<AudioFormat> format_;
    std::optional<int> integerBits_;
    Converter converter_;
    // The sample format and channel count that the converter takes.
    std::pair<int, int> converterInput_;
    std::int64_t timestamp_ = AV_NOPTS_VALUE;

    // For a threaded decoder: what has come out and not yet been asked for, and whether the end has been sent.
    std::deque<Piece> ahead_;
    bool drained_ = false;
};

} // namespace orvane::ffmpeg
