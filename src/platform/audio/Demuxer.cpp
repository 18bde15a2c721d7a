#include "base/Error.h"
#include "platform/audio/DemuxerPrivate.h"

#include <algorithm>
#include <cstring>
#include <span>

extern "C" {
#include <libavutil/bswap.h>
}

namespace orvane::ffmpeg {

namespace {

constexpr std::pair<const char*, AudioContainer> demuxers[] = {
    {"wav", AudioContainer::wav},   {"aiff", AudioContainer::aiff}, {"caf", AudioContainer::caf},
    {"flac", AudioContainer::flac}, {"mov", AudioContainer::mp4},   {"mp3", AudioContainer::mp3},
    {"aac", AudioContainer::adts},  {"ogg", AudioContainer::ogg},
};

AudioContainer containerOf(const AVInputFormat* format) {
    for (const auto& [name, container] : demuxers)
        if (av_find_input_format(name) == format)
            return container;
    throw Error(AudioError::unsupportedFormat, 0, format->name);
}

int refuseToOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// The length of the ID3v2 tag that `packet` begins with, or 0. Joining MP3 files end to end brings the second one's
// tag into the middle, where the parser puts it before the frame that follows; the decoder takes it for a torn frame.
int leadingTagLength(const AVPacket& packet) {
    const std::span<const std::uint8_t> data(packet.data, static_cast<std::size_t>(packet.size));
    constexpr std::size_t headerLength = 10;
    if (data.size() < headerLength || data[0] != 'I' || data[1] != 'D' || data[2] != '3' || data[3] == 0xff ||
        data[4] == 0xff || std::ranges::any_of(data.subspan(6, 4), [](std::uint8_t byte) { return byte >= 0x80; }))
        return 0;
    const bool hasFooter = data[5] & 0x10;
    const auto length = headerLength * (hasFooter ? 2 : 1) +
                        (std::size_t{data[6]} << 21 | std::size_t{data[7]} << 14 | std::size_t{data[8]} << 7 | data[9]);
    // A tag that runs past the packet has frames in it, and counts as damage.
    return length < data.size() ? static_cast<int>(length) : 0;
}

} // namespace

Trim trimOf(const AVPacket& packet) {
    std::uint32_t frames[2] = {};
    std::size_t size = 0;
    if (const auto* data = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size); size >= sizeof frames)
        std::memcpy(frames, data, sizeof frames);
    return {av_le2ne32(frames[0]), av_le2ne32(frames[1])};
}

Demuxer::Demuxer(FileDescriptor file, std::stop_token stop) : file_(std::move(file)), stop_(std::move(stop)) {
    open();
}

void Demuxer::open() {
    io_.emplace(file_, FileIo::Mode::read);
    io_->setStop(stop_);
    const AVInputFormat* format = nullptr;
    io_->check(av_probe_input_buffer2(io_->context(), &format, "", nullptr, 0, 0), AudioError::invalidAudio);
    container_ = containerOf(format);

    auto* context = allocated(avformat_alloc_context());
    context->pb = io_->context();
    context->io_open = refuseToOpen;
    context->max_probe_packets = 1; // A WAV's samples would be searched at length for a disguised codec.
    const int status = avformat_open_input(&context, "", format, nullptr);
    context_.reset(context);
    io_->check(status, AudioError::invalidAudio);

    // An MP3's end padding is only reported once its sample rate is known.
    if (container_ == AudioContainer::mp3)
        io_->check(avformat_find_stream_info(context, nullptr), AudioError::invalidAudio);
    chooseStream();
}

std::string Demuxer::majorBrand() const {
    const auto* brand = av_dict_get(context_->metadata, "major_brand", nullptr, 0);
    return container_ == AudioContainer::mp4 && brand ? brand->value : "";
}

void Demuxer::chooseStream() {
    const std::span streams(context_->streams, context_->nb_streams);
    const auto audio = std::ranges::find(streams, AVMEDIA_TYPE_AUDIO,
                                         [](const AVStream* stream) { return stream->codecpar->codec_type; });
    require(audio != streams.end(), AudioError::invalidAudio);
    for (auto* stream : streams)
        stream->discard = stream == *audio ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    streamIndex_ = (*audio)->index;
}

AVPacket* Demuxer::next() {
    while (true) {
        av_packet_unref(packet_.get());
        const int status = av_read_frame(context_.get(), packet_.get());
        io_->throwIfFailed();
        if (status < 0)
            return nullptr;
        if (packet_->stream_index != streamIndex_ || packet_->size <= 0)
            continue;
        // Only the tag goes, so the packet still counts as the frame it holds.
        if (container_ == AudioContainer::mp3)
            if (const auto tag = leadingTagLength(*packet_); tag > 0) {
                packet_->data += tag;
                packet_->size -= tag;
            }
        return packet_.get();
    }
}

bool Demuxer::seekToTimestamp(std::int64_t timestamp) {
    const int status = av_seek_frame(context_.get(), streamIndex_, timestamp, AVSEEK_FLAG_BACKWARD);
    io_->throwIfFailed();
    return status >= 0;
}

bool Demuxer::seekToByte(std::int64_t offset) {
    const int status = av_seek_frame(context_.get(), streamIndex_, offset, AVSEEK_FLAG_BYTE);
    io_->throwIfFailed();
    return status >= 0;
}

void Demuxer::setStop(std::stop_token stop) {
    stop_ = std::move(stop);
    io_->setStop(stop_);
}

void Demuxer::restart() {
    context_.reset();
    open();
}

} // namespace orvane::ffmpeg
