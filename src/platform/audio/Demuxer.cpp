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
    throw Error(AudioError::unsupportedFormat, 0, format->long_name ? format->long_name : format->name);
}

int refuseToOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

using Bytes = std::span<const std::uint8_t>;

bool startsWith(Bytes data, std::string_view magic) {
    return data.size() >= magic.size() && std::ranges::equal(data.first(magic.size()), magic, {}, {},
                                                             [](char letter) { return std::uint8_t(letter); });
}

std::uint32_t littleEndian32(Bytes data) {
    return std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 | std::uint32_t{data[2]} << 16 |
           std::uint32_t{data[3]} << 24;
}

bool beginsWithSync(Bytes data) {
    return data.size() >= 2 && data[0] == 0xff && (data[1] & 0xe0) == 0xe0;
}

// A length that a tag claims is believed only where the tag's own content follows its header: one that is followed by
// audio would hide the frames that it covers, which is damage.
void requireTagContent(bool isTag) {
    require(isTag, AudioError::invalidAudio);
}

// The frames of an ID3v2 tag have names of capitals and digits, three to a name before version 3; padding is zeros.
bool beginsID3v2Content(Bytes body, std::uint8_t version, bool extendedHeader) {
    if (body.empty() || body[0] == 0 || extendedHeader)
        return true;
    const auto name = body.first(std::min<std::size_t>(body.size(), version < 3 ? 3 : 4));
    return std::ranges::all_of(
        name, [](std::uint8_t byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9'); });
}

// The whole length that an ID3v2 header gives, or 0.
std::size_t id3v2Length(Bytes data) {
    constexpr std::size_t headerLength = 10;
    if (data.size() < headerLength || !startsWith(data, "ID3") || data[3] == 0xff || data[4] == 0xff ||
        std::ranges::any_of(data.subspan(6, 4), [](std::uint8_t byte) { return byte >= 0x80; }))
        return 0;
    const bool hasFooter = data[5] & 0x10;
    const auto length = headerLength * (hasFooter ? 2 : 1) +
                        (std::size_t{data[6]} << 21 | std::size_t{data[7]} << 14 | std::size_t{data[8]} << 7 | data[9]);
    requireTagContent(length == headerLength ||
                      beginsID3v2Content(data.subspan(headerLength), data[3], data[5] & 0x40));
    return length;
}

// An APEv2 header or footer: "APETAGEX", the version, the size of the items with the footer, the item count and the
// flags, of which bit 29 marks the header.
constexpr std::size_t apeFieldLength = 32;
constexpr std::uint32_t apeMostBytes = 16 << 20;

std::optional<std::uint32_t> apeSize(Bytes field, bool header) {
    if (field.size() < apeFieldLength || !startsWith(field, "APETAGEX"))
        return std::nullopt;
    const auto size = littleEndian32(field.subspan(12));
    const bool isHeader = littleEndian32(field.subspan(20)) & (1u << 29);
    if (isHeader != header || size < apeFieldLength || size > apeMostBytes)
        return std::nullopt;
    return size;
}

// What follows an APEv2 header: its footer, or an item, which is the value's length and flags, and then a key of at
// least two printable characters that a zero ends.
bool beginsApeContent(Bytes body) {
    constexpr std::size_t keyStart = 8;
    if (startsWith(body, "APETAGEX") || body.size() <= keyStart)
        return true;
    const auto key = body.subspan(keyStart);
    const auto end = std::ranges::find_if_not(key, [](std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7e; });
    return end == key.end() || (*end == 0 && end - key.begin() >= 2);
}

// The length of the APEv2 tag that `data` begins with, or 0. Without a header the tag is known by a footer whose
// size reaches back to the start; a packet that begins with a frame has none, whatever its bytes look like.
std::size_t apeLength(Bytes data) {
    if (const auto size = apeSize(data, true)) {
        requireTagContent(beginsApeContent(data.subspan(apeFieldLength)));
        return apeFieldLength + *size;
    }
    if (beginsWithSync(data))
        return 0;
    const std::string_view magic = "APETAGEX";
    for (auto found = data.begin();; ++found) {
        found = std::search(found, data.end(), magic.begin(), magic.end(),
                            [](std::uint8_t byte, char letter) { return byte == std::uint8_t(letter); });
        if (found == data.end())
            return 0;
        const auto offset = static_cast<std::size_t>(found - data.begin());
        if (const auto size = apeSize(data.subspan(offset), false); size && offset + apeFieldLength == *size)
            return *size;
    }
}

// The length of the tag that `data` begins with, or 0. No frame begins like one: a frame begins with its sync word.
std::size_t tagLength(Bytes data) {
    constexpr std::size_t id3v1Length = 128;
    if (const auto length = id3v2Length(data))
        return length;
    if (const auto length = apeLength(data))
        return length;
    return startsWith(data, "TAG") && data.size() >= id3v1Length ? id3v1Length : 0;
}

bool beginsFrame(Bytes data) {
    return beginsWithSync(data) || tagLength(data) > 0;
}

std::uint32_t bigEndian32(Bytes data) {
    return std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 | std::uint32_t{data[2]} << 8 |
           std::uint32_t{data[3]};
}

std::uint64_t littleEndian64(Bytes data) {
    return std::uint64_t{littleEndian32(data)} | std::uint64_t{littleEndian32(data.subspan(4))} << 32;
}

// The size of the file that a RIFF, RF64 or AIFF header declares, 8 bytes of the chunk's own header included.
std::optional<std::uint64_t> chunkedFileSize(Bytes head) {
    constexpr std::size_t rf64SizeOffset = 20;
    if (head.size() >= 12 && startsWith(head, "RIFF"))
        return std::uint64_t{littleEndian32(head.subspan(4))} + 8;
    if (head.size() >= rf64SizeOffset + 8 && startsWith(head, "RF64") && startsWith(head.subspan(12), "ds64"))
        return littleEndian64(head.subspan(rf64SizeOffset)) + 8;
    if (head.size() >= 12 && startsWith(head, "FORM"))
        return std::uint64_t{bigEndian32(head.subspan(4))} + 8;
    return std::nullopt;
}

// A writer to a pipe cannot go back to write the size of the audio, and leaves in its place what stands for "to the
// end of the file", as FFmpeg reads it: no size, all ones (FFmpeg's own), or the largest whole number of frames in
// 0x7ffff000 bytes (sox's).
bool meansToTheEnd(std::uint32_t dataSize, std::uint32_t frameBytes) {
    constexpr std::uint32_t soxSize = 0x7ffff000;
    return dataSize == 0 || dataSize == 0xffffffff ||
           (dataSize <= soxSize && soxSize - dataSize < std::max<std::uint32_t>(frameBytes, 1));
}

// The same for AIFF's sound chunk, whose size counts 8 bytes of its own before the audio: sox leaves the largest whole
// number of frames in 0x7f000000 bytes, and a frame count to match.
bool meansToTheEndOfAiff(std::uint32_t chunkSize, std::uint32_t frameBytes) {
    constexpr std::uint32_t soxSize = 0x7f000000, ownBytes = 8;
    return chunkSize == 0 || chunkSize == 0xffffffff ||
           (chunkSize >= ownBytes && chunkSize - ownBytes <= soxSize &&
            soxSize - (chunkSize - ownBytes) < std::max<std::uint32_t>(frameBytes, 1));
}

} // namespace

// How a RIFF or an AIFF file lays out its chunks: the one that holds the audio, the one that gives a frame's size and
// how many of its bytes that takes, how a chunk's length and a frame's size read, and what size stands for "to the
// end".
struct ChunkLayout {
    std::string_view audio;
    std::string_view format;
    std::size_t formatLength;
    std::uint32_t (*length)(Bytes);
    std::uint32_t (*frameBytes)(Bytes format);
    bool (*meansToTheEnd)(std::uint32_t size, std::uint32_t frameBytes);
};

namespace {

// WAVE's "fmt " chunk gives the bytes of a frame 12 bytes in.
constexpr ChunkLayout riffChunks{
    "data",
    "fmt ",
    14,
    littleEndian32,
    [](Bytes format) { return std::uint32_t{format[12]} | std::uint32_t{format[13]} << 8; },
    meansToTheEnd};

// AIFF's "COMM" chunk gives the channels, the frames, then the bits of a sample.
constexpr ChunkLayout aiffChunks{"SSND",
                                 "COMM",
                                 8,
                                 bigEndian32,
                                 [](Bytes common) {
                                     return (std::uint32_t{common[0]} << 8 | common[1]) *
                                            ((std::uint32_t{common[6]} << 8 | common[7]) + 7) / 8;
                                 },
                                 meansToTheEndOfAiff};

// The size that an MP3 stream's Xing or Info frame gives the stream, from the frame on, where it gives one.
std::optional<std::uint64_t> infoFrameStreamSize(Bytes frame) {
    constexpr std::uint32_t hasFrames = 1, hasBytes = 2;
    constexpr std::size_t searched = 64;
    for (std::size_t at = 4; at + 16 <= std::min(frame.size(), searched); ++at) {
        const auto tag = frame.subspan(at);
        if (!startsWith(tag, "Xing") && !startsWith(tag, "Info"))
            continue;
        const auto flags = bigEndian32(tag.subspan(4));
        const std::size_t bytesAt = 8 + ((flags & hasFrames) ? 4 : 0);
        if (!(flags & hasBytes) || tag.size() < bytesAt + 4)
            return std::nullopt;
        return bigEndian32(tag.subspan(bytesAt));
    }
    return std::nullopt;
}

// The length of the ID3v2 tag at the start of an MP3 file, or 0.
std::size_t leadingId3Length(Bytes head) {
    if (head.size() < 10 || !startsWith(head, "ID3"))
        return 0;
    const std::size_t footer = (head[5] & 0x10) ? 10 : 0;
    return 10 + footer +
           (std::size_t{head[6] & 0x7fu} << 21 | std::size_t{head[7] & 0x7fu} << 14 |
            std::size_t{head[8] & 0x7fu} << 7 | (head[9] & 0x7fu));
}

Bytes bytesOf(const AVPacket& packet) {
    return {packet.data, static_cast<std::size_t>(packet.size)};
}

void dropFront(AVPacket& packet, std::size_t bytes) {
    packet.data += bytes;
    packet.size -= static_cast<int>(bytes);
}

} // namespace

void Mp3Tags::reset() {
    end_.reset();
}

bool Mp3Tags::strip(AVPacket& packet) {
    auto offset = packet.pos;
    if (end_) {
        const auto inside = std::clamp<std::int64_t>(*end_ - offset, 0, packet.size);
        dropFront(packet, static_cast<std::size_t>(inside));
        offset += inside;
        if (offset < *end_)
            return false;
        // A length that is wrong would have taken frames with it.
        require(packet.size == 0 || beginsFrame(bytesOf(packet)), AudioError::invalidAudio);
        end_.reset();
    }
    while (packet.size > 0) {
        const auto length = tagLength(bytesOf(packet));
        if (length == 0)
            break;
        const auto size = static_cast<std::size_t>(packet.size);
        if (length > size && packet.pos < 0)
            break; // Where the rest would be is not known: the decoder judges it.
        if (length >= size) {
            // The parser split it where its bytes look like frames, as a cover's may: the rest follows.
            if (length > size)
                end_ = offset + static_cast<std::int64_t>(length);
            return false;
        }
        dropFront(packet, length);
        offset += static_cast<std::int64_t>(length);
    }
    return packet.size > 0;
}

void Mp3Tags::finish() const {
    // The file ends inside a tag, or the tag's length was wrong.
    require(!end_, AudioError::invalidAudio);
}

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
    tags_.reset();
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

bool Demuxer::endsBeforeDeclaredSize() const {
    const auto size = file_.size();
    const auto head = bytesAt(0);
    switch (container_) {
    case AudioContainer::wav:
        if (startsWith(head, "RIFF") && streamedRiffAudio())
            return false;
        [[fallthrough]];
    case AudioContainer::aiff: {
        if (container_ == AudioContainer::aiff && streamedAiffAudio())
            return false;
        const auto declared = chunkedFileSize(head);
        return declared && *declared > static_cast<std::uint64_t>(size);
    }
    case AudioContainer::caf: {
        const auto audio = cafAudioLength();
        return audio && audio->second >= 0 && audio->first + audio->second > size;
    }
    case AudioContainer::mp3: {
        const auto start = leadingId3Length(head);
        const auto declared = infoFrameStreamSize(bytesAt(static_cast<std::int64_t>(start)));
        return declared && start + *declared > static_cast<std::uint64_t>(size);
    }
    case AudioContainer::ogg: {
        // A stream ends in a page marked as its last. The pages are no longer than this.
        constexpr std::int64_t longestPage = 65'307;
        const auto tail = bytesAt(size - longestPage, longestPage);
        const std::string_view capture = "OggS";
        const auto last = std::find_end(tail.begin(), tail.end(), capture.begin(), capture.end(),
                                        [](std::uint8_t byte, char letter) { return byte == std::uint8_t(letter); });
        constexpr std::uint8_t lastPage = 4;
        return last == tail.end() || tail.end() - last <= 5 || !(last[5] & lastPage);
    }
    case AudioContainer::flac:
    case AudioContainer::mp4:
    case AudioContainer::adts:
        return false;
    }
    std::unreachable();
}

std::optional<std::int64_t> Demuxer::declaredFrames() const {
    const auto samples = flacStreamInfoSamples();
    return samples > 0 ? samples : std::nullopt;
}

std::optional<std::int64_t> Demuxer::flacStreamInfoSamples() const {
    if (container_ != AudioContainer::flac)
        return std::nullopt;
    // "fLaC", then the STREAMINFO block, whose 36-bit count of samples begins 13 bytes into it; 0 where not known.
    constexpr std::size_t streamInfo = 8, samplesAt = streamInfo + 13;
    constexpr std::size_t length = samplesAt + 5;
    const auto head = bytesAt(static_cast<std::int64_t>(leadingId3Length(bytesAt(0))), length);
    const Bytes read(head);
    if (read.size() < length || !startsWith(read, "fLaC") || (read[4] & 0x7f) != 0)
        return std::nullopt;
    return std::int64_t{read[samplesAt] & 0x0fu} << 32 | bigEndian32(read.subspan(samplesAt + 1));
}

std::vector<std::uint8_t> Demuxer::bytesAt(std::int64_t offset, std::size_t length) const {
    std::vector<std::uint8_t> bytes(length);
    bytes.resize(
        file_.readAt({reinterpret_cast<char*>(bytes.data()), bytes.size()}, std::max<std::int64_t>(offset, 0)));
    return bytes;
}

bool Demuxer::streamedRiffAudio() const {
    return audioRunsToTheEnd(riffChunks);
}

bool Demuxer::streamedAiffAudio() const {
    return audioRunsToTheEnd(aiffChunks);
}

bool Demuxer::audioRunsToTheEnd(const ChunkLayout& layout) const {
    constexpr std::int64_t chunkHeader = 8;
    const auto size = file_.size();
    const auto readLength = static_cast<std::size_t>(chunkHeader) + layout.formatLength;
    std::uint32_t frameBytes = 0;
    for (std::int64_t at = 12; at + chunkHeader <= size;) {
        const auto chunk = bytesAt(at, readLength);
        const Bytes read(chunk);
        const auto length = layout.length(read.subspan(4));
        if (startsWith(read, layout.audio))
            return layout.meansToTheEnd(length, frameBytes);
        if (startsWith(read, layout.format) && read.size() >= readLength)
            frameBytes = layout.frameBytes(read.subspan(chunkHeader));
        at += chunkHeader + length + (length & 1);
    }
    return false;
}

std::optional<std::pair<std::int64_t, std::int64_t>> Demuxer::cafAudioLength() const {
    // After the file's header, chunks of a type and a 64-bit size each, up to the audio's, whose size is -1 while it is
    // being written.
    constexpr std::int64_t chunkHeader = 12;
    const auto size = file_.size();
    for (std::int64_t at = 8; at + chunkHeader <= size;) {
        const auto chunk = bytesAt(at, chunkHeader);
        const auto length = static_cast<std::int64_t>(std::uint64_t{bigEndian32(Bytes(chunk).subspan(4))} << 32 |
                                                      bigEndian32(Bytes(chunk).subspan(8)));
        if (startsWith(chunk, "data"))
            return std::pair(at + chunkHeader, length);
        if (length < 0)
            return std::nullopt;
        at += chunkHeader + length;
    }
    return std::nullopt;
}

bool Demuxer::runsToTheEnd() const {
    switch (container_) {
    case AudioContainer::wav:
        return startsWith(bytesAt(0), "RIFF") && streamedRiffAudio();
    case AudioContainer::aiff:
        return streamedAiffAudio();
    case AudioContainer::caf: {
        const auto audio = cafAudioLength();
        return audio && audio->second < 0;
    }
    case AudioContainer::flac:
        return flacStreamInfoSamples() == 0;
    default:
        return false;
    }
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
        if (status < 0) {
            tags_.finish();
            return nullptr;
        }
        if (packet_->stream_index != streamIndex_ || packet_->size <= 0)
            continue;
        // Only the tags go, so a packet that holds a frame still counts as that frame.
        if (container_ == AudioContainer::mp3 && !tags_.strip(*packet_))
            continue;
        return packet_.get();
    }
}

bool Demuxer::seekToTimestamp(std::int64_t timestamp) {
    tags_.reset();
    const int status = av_seek_frame(context_.get(), streamIndex_, timestamp, AVSEEK_FLAG_BACKWARD);
    io_->throwIfFailed();
    return status >= 0;
}

bool Demuxer::seekToByte(std::int64_t offset) {
    tags_.reset();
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
