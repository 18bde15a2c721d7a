#include "base/Error.h"
#include "platform/audio/DecoderPrivate.h"

namespace orvane::ffmpeg {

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
    if (isLossless())
        context_->err_recognition = AV_EF_CRCCHECK | AV_EF_EXPLODE;
    check(avcodec_open2(context_.get(), codec, nullptr), AudioError::invalidAudio);
}

bool Decoder::decode(AVPacket& packet, std::vector<float>& samples) {
    samples.clear();
    packet.flags &= ~AV_PKT_FLAG_DISCARD;
    if (avcodec_send_packet(context_.get(), &packet) < 0)
        return false;
    bool usable = true;
    int status = 0;
    while ((status = avcodec_receive_frame(context_.get(), frame_.get())) >= 0)
        usable = append(*frame_, samples) && usable;
    // Stray bytes after good audio, such as half a PCM frame, do no harm.
    return usable && (status == AVERROR(EAGAIN) || !samples.empty());
}

bool Decoder::append(const AVFrame& frame, std::vector<float>& samples) {
    const AudioFormat decoded{frame.sample_rate, frame.ch_layout.nb_channels};
    if (!format_)
        format_ = decoded;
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
