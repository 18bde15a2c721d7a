#include "base/Error.h"
#include "platform/audio/DecoderPrivate.h"

#include <algorithm>
#include <thread>

namespace orvane::ffmpeg {

namespace {

// Enough to keep up with the demuxer, which stays on the caller's thread.
constexpr unsigned mostDecodingThreads = 8;

// A codec that gives 24-bit samples lays them in 32 bits, and says so in the bits of its raw samples.
std::optional<int> integerBitsOf(AVSampleFormat format, int rawBits) {
    if (isOneOf(av_get_packed_sample_fmt(format), AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_DBL))
        return std::nullopt;
    const int laid = av_get_bytes_per_sample(format) * 8;
    return rawBits > 0 && rawBits < laid ? rawBits : laid;
}

} // namespace

Decoder::Decoder(const AVCodecParameters& parameters) {
    check(avcodec_parameters_copy(parameters_.get(), &parameters), AudioError::invalidAudio);
    reset();
}

bool Decoder::isLossless() const {
    const auto* codec = avcodec_descriptor_get(parameters_->codec_id);
    return codec && (codec->props & AV_CODEC_PROP_LOSSLESS);
}

// Flushing is not enough: AAC would keep the state of its noise generator.
void Decoder::reset() {
    const auto* codec = avcodec_find_decoder(parameters_->codec_id);
    require(codec != nullptr, AudioError::unsupportedFormat);
    context_.reset(allocated(avcodec_alloc_context3(codec)));
    check(avcodec_parameters_to_context(context_.get(), parameters_.get()), AudioError::invalidAudio);
    context_->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    if (isLossless()) {
        context_->err_recognition = AV_EF_CRCCHECK | AV_EF_EXPLODE;
        // Each frame of a lossless stream decodes on its own, and the same packets still give the same samples.
        if (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) {
            context_->thread_type = FF_THREAD_FRAME;
            context_->thread_count =
                static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, mostDecodingThreads));
        }
    }
    check(avcodec_open2(context_.get(), codec, nullptr), AudioError::invalidAudio);
    ahead_.clear();
    drained_ = false;
    timestamp_ = AV_NOPTS_VALUE;
}

bool Decoder::decode(AVPacket* packet, std::vector<float>& samples) {
    samples.clear();
    if (context_->active_thread_type & FF_THREAD_FRAME)
        return decodeAhead(packet, samples);
    return decodeAtOnce(packet, samples);
}

bool Decoder::decodeAtOnce(AVPacket* packet, std::vector<float>& samples) {
    if (!packet)
        return true;
    timestamp_ = packet->pts;
    packet->flags &= ~AV_PKT_FLAG_DISCARD;
    if (avcodec_send_packet(context_.get(), packet) < 0)
        return false;
    bool usable = true;
    int status = 0;
    while ((status = avcodec_receive_frame(context_.get(), frame_.get())) >= 0)
        usable = append(*frame_, samples) && usable;
    // Stray bytes after good audio, such as half a PCM frame, do no harm.
    return usable && (status == AVERROR(EAGAIN) || !samples.empty());
}

// Every packet comes out as one frame or one failure, in the order sent.
bool Decoder::decodeAhead(AVPacket* packet, std::vector<float>& samples) {
    if (packet) {
        packet->flags &= ~AV_PKT_FLAG_DISCARD;
        if (avcodec_send_packet(context_.get(), packet) < 0)
            ahead_.push_back({.usable = false});
        receiveAhead();
    } else if (!std::exchange(drained_, true)) {
        avcodec_send_packet(context_.get(), nullptr);
        receiveAhead();
    }
    if (ahead_.empty())
        return true;
    auto piece = std::move(ahead_.front());
    ahead_.pop_front();
    timestamp_ = piece.timestamp;
    samples.swap(piece.samples);
    return piece.usable;
}

void Decoder::receiveAhead() {
    while (true) {
        const int status = avcodec_receive_frame(context_.get(), frame_.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return;
        Piece piece{.usable = status >= 0};
        if (piece.usable) {
            piece.timestamp = frame_->pts;
            piece.usable = append(*frame_, piece.samples);
        }
        ahead_.push_back(std::move(piece));
    }
}

bool Decoder::append(const AVFrame& frame, std::vector<float>& samples) {
    const AudioFormat decoded{frame.sample_rate, frame.ch_layout.nb_channels};
    if (!format_) {
        format_ = decoded;
        integerBits_ = integerBitsOf(static_cast<AVSampleFormat>(frame.format), context_->bits_per_raw_sample);
    }
    if (decoded.sampleRate != format_->sampleRate)
        return false;
    if (const std::pair input(frame.format, decoded.channels); !converter_ || input != converterInput_) {
        converter_ = makeConverter(decoded, static_cast<AVSampleFormat>(frame.format), *format_, AV_SAMPLE_FMT_FLT);
        converterInput_ = input;
    }

    const auto offset = samples.size();
    samples.resize(offset + static_cast<std::size_t>(frame.nb_samples) * format_->channels);
    auto* output = reinterpret_cast<std::uint8_t*>(samples.data() + offset);
    check(swr_convert(converter_.get(), &output, frame.nb_samples,
                      const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples),
          AudioError::invalidAudio);
    return true;
}

} // namespace orvane::ffmpeg
