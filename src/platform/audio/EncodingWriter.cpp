/*
 * Encodes interleaved float samples to AAC in an M4A file or to FLAC at 16 or 24 bits. Samples
 * gather in a pending buffer until they fill one encoder frame; that frame is converted to the
 * encoder's sample format and sent, and the packets that come back go straight to the muxer.
 * Silent lead frames enter by the same path before the caller's audio and are left out of the
 * reported length. finish() must follow the last write, since it sends the remainder, drains the
 * encoder and closes the container.
 */
#include "base/Error.h"
#include "platform/audio/FFmpegPrivate.h"
#include "platform/audio/M4aMuxerPrivate.h"
#include "platform/audio/Pcm.h"
#include "platform/audio/WritersPrivate.h"

#include <algorithm>

namespace orvane {

namespace {

class EncodingWriter final : public AudioWriter {
public:
    // The order matters: the M4A muxer is given the extradata and the FLAC muxer the codec
    // parameters, and both exist only once the encoder is open.
    EncodingWriter(FileDescriptor file, AudioEncoding encoding, AudioFormat format, int bitRate, std::int64_t lead)
        : file_(std::move(file)),
          isAac_(encoding == AudioEncoding::m4aAac),
          is24Bit_(encoding == AudioEncoding::flac24),
          format_(format),
          lead_(lead) {
        openEncoder(bitRate);
        if (isAac_)
            m4a_.emplace(file_, format_, bitRate,
                         std::string(encoder_->extradata, encoder_->extradata + encoder_->extradata_size));
        else
            openFlacMuxer();
        // The vector's zeros are the silence. This needs the encoder's frame size and an open
        // muxer, as a long lead already produces packets.
        write(std::vector<float>(static_cast<std::size_t>(lead_ * format_.channels)));
    }

    void write(std::span<const float> samples) override {
        // A partial frame would shift the channels of all that follows, so the count must divide
        // evenly.
        require(!finished_ && samples.size() % format_.channels == 0, AudioError::encodingFailed);
        const auto packetSamples = static_cast<std::size_t>(encoder_->frame_size) * format_.channels;
        while (!samples.empty()) {
            // Takes no more than the room left, so pending_ never exceeds one encoder frame. With
            // 1024 frames of stereo that is 2048 samples: if 2000 are pending and 100 arrive, 48
            // complete the frame and 52 start the next.
            const auto piece = samples.first(std::min(samples.size(), packetSamples - pending_.size()));
            pending_.insert(pending_.end(), piece.begin(), piece.end());
            samples = samples.subspan(piece.size());
            if (pending_.size() == packetSamples)
                encodePending();
        }
    }

    // Counts what the caller wrote, whether encoded yet or not. After a lead of 1500 with frames
    // of 1024, 1024 are encoded and 476 pending, which gives 0.
    std::int64_t framesWritten() const override {
        return encodedFrames_ + std::ssize(pending_) / format_.channels - lead_;
    }
    std::int64_t packetsWritten() const override { return packets_; }

    void finish() override {
        // Set before the work, so a second call does nothing even when the first one threw.
        if (std::exchange(finished_, true))
            return;
        // Only the last frame may be shorter than the encoder's frame size, so this cannot happen
        // earlier.
        if (!pending_.empty())
            encodePending();
        // The encoder may hold packets back; they must reach the muxer before it is closed.
        encode(nullptr);
        if (m4a_)
            m4a_->finish(encodedFrames_ - lead_, lead_);
        else
            check(av_write_trailer(muxer_.get()));
    }

private:
    // Asks io_ first, so that an exception from the file is thrown in place of the plain I/O error
    // that FFmpeg passes on.
    int check(int status) const { return io_.check(status, AudioError::encodingFailed); }

    void openEncoder(int bitRate) {
        const auto* codec = avcodec_find_encoder_by_name(isAac_ ? "aac" : "flac");
        require(codec != nullptr, AudioError::unsupportedFormat);
        encoder_.reset(ffmpeg::allocated(avcodec_alloc_context3(codec)));
        encoder_->sample_fmt = isAac_ ? AV_SAMPLE_FMT_FLTP : is24Bit_ ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
        // FLAC takes 24-bit samples in the upper bits of 32, and stores as many bits as this says.
        if (is24Bit_)
            encoder_->bits_per_raw_sample = 24;
        encoder_->sample_rate = format_.sampleRate;
        encoder_->ch_layout = ffmpeg::defaultLayout(format_.channels);
        encoder_->time_base = {1, format_.sampleRate};
        // Puts the codec's configuration into extradata, which the M4A muxer needs; it has to be
        // set before the encoder is opened.
        encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        encoder_->bit_rate = bitRate;
        ffmpeg::check(avcodec_open2(encoder_.get(), codec, nullptr), AudioError::unsupportedFormat);
    }

    void openFlacMuxer() {
        AVFormatContext* muxer = nullptr;
        check(avformat_alloc_output_context2(&muxer, nullptr, "flac", nullptr));
        muxer_.reset(muxer);
        auto* stream = ffmpeg::allocated(avformat_new_stream(muxer_.get(), nullptr));
        check(avcodec_parameters_from_context(stream->codecpar, encoder_.get()));
        stream->time_base = encoder_->time_base;
        // The muxer borrows this context: avformat_free_context() leaves it alone, and io_ frees
        // it.
        muxer_->pb = io_.context();
        check(avformat_write_header(muxer_.get(), nullptr));
    }

    void encodePending() {
        // The encoder may still hold the last buffer, so this drops only our reference, and a new
        // buffer is allocated below. It also clears the fields, which therefore are set anew each
        // time.
        av_frame_unref(frame_.get());
        frame_->format = encoder_->sample_fmt;
        frame_->ch_layout = ffmpeg::defaultLayout(format_.channels);
        frame_->nb_samples = static_cast<int>(pending_.size()) / format_.channels;
        // In units of one sample frame, as the time base is 1/sampleRate. The lead counts too, so
        // the first silent frame is at 0.
        frame_->pts = encodedFrames_;
        check(av_frame_get_buffer(frame_.get(), 0));
        if (isAac_)
            copyPendingToPlanes();
        else if (is24Bit_)
            std::ranges::copy(toPcm24(pending_), reinterpret_cast<std::int32_t*>(frame_->data[0]));
        else
            std::ranges::copy(toPcm16(pending_), reinterpret_cast<std::int16_t*>(frame_->data[0]));
        encodedFrames_ += frame_->nb_samples;
        pending_.clear();
        encode(frame_.get());
    }

    // Splits interleaved samples into one plane for each channel. In stereo, frame 1 of channel 1
    // comes from pending_[3].
    void copyPendingToPlanes() {
        for (int channel = 0; channel < format_.channels; ++channel) {
            auto* plane = reinterpret_cast<float*>(frame_->extended_data[channel]);
            for (int index = 0; index < frame_->nb_samples; ++index)
                plane[index] = pending_[index * format_.channels + channel];
        }
    }

    // A null frame drains the encoder.
    void encode(const AVFrame* frame) {
        check(avcodec_send_frame(encoder_.get(), frame));
        while (true) {
            // Receiving until the encoder asks for more input leaves it ready to accept the next
            // frame.
            const int status = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return;
            check(status);
            // The FLAC encoder ends with an empty packet that carries only its final header data.
            // It is no audio and is not counted, but the muxer still gets it.
            packets_ += packet_->size > 0;
            if (m4a_)
                m4a_->write({reinterpret_cast<const char*>(packet_->data), static_cast<std::size_t>(packet_->size)});
            else
                check(av_write_frame(muxer_.get(), packet_.get()));
        }
    }

    const FileDescriptor file_;
    const bool isAac_;
    const bool is24Bit_;
    const AudioFormat format_;
    const std::int64_t lead_;
    // Declared after file_, from which it is built, and before muxer_, which is thus destroyed
    // while its I/O context still exists.
    ffmpeg::FileIo io_{file_, ffmpeg::FileIo::Mode::write};
    std::unique_ptr<AVFormatContext, decltype(&avformat_free_context)> muxer_{nullptr, avformat_free_context};
    std::optional<M4aMuxer> m4a_;
    ffmpeg::CodecContext encoder_;
    const ffmpeg::Frame frame_{ffmpeg::allocated(av_frame_alloc())};
    const ffmpeg::Packet packet_{ffmpeg::allocated(av_packet_alloc())};
    std::vector<float> pending_;
    std::int64_t encodedFrames_ = 0;
    std::int64_t packets_ = 0;
    bool finished_ = false;
};

} // namespace

std::unique_ptr<AudioWriter> makeEncodingWriter(FileDescriptor file, AudioEncoding encoding, AudioFormat format,
                                                int bitRate, std::int64_t leadFrames) {
    return std::make_unique<EncodingWriter>(std::move(file), encoding, format, bitRate, leadFrames);
}

} // namespace orvane
