#include "platform/audio/AudioReader.h"

#include "base/Error.h"
#include "base/ScopeExit.h"
#include "platform/audio/DecoderPrivate.h"
#include "platform/audio/PacketTimelinePrivate.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvane {

namespace {

// So many undecodable packets in a row are no longer a blemish.
constexpr int damagedPacketLimit = 32;

ffmpeg::Opening readOpening(ffmpeg::Demuxer& demuxer, ffmpeg::Decoder& decoder) {
    ffmpeg::Opening opening;
    std::vector<float> samples;
    // A threaded decoder holds a packet back for each thread, and gives them up once the packets end.
    for (int index = 0; samples.empty(); ++index) {
        auto* packet = demuxer.next();
        require((packet || index > 0) && index < damagedPacketLimit + decoder.delay(), AudioError::invalidAudio);
        if (index == 0) {
            opening.timestamp = packet->pts == AV_NOPTS_VALUE ? 0 : packet->pts;
            opening.skippedFrames = ffmpeg::trimOf(*packet).front;
        }
        decoder.decode(packet, samples);
    }
    opening.format = *decoder.format();
    opening.framesPerPacket = static_cast<int>(samples.size()) / opening.format.channels;
    return opening;
}

// A QuickTime movie, or a file without a type box, shares MP4's boxes yet is no M4A file. Any other brand of the
// MPEG-4 family names one, whichever player it has in mind: "M4B ", "dash", "iso6", "3gp4"...
bool isMpeg4Brand(std::string_view brand) {
    return !brand.empty() && brand != "qt  ";
}

std::optional<AudioEncoding> encodingOf(const ffmpeg::Demuxer& demuxer, std::optional<int> integerBits) {
    const auto container = demuxer.container();
    const auto codec = demuxer.stream().codecpar->codec_id;
    if (container == AudioContainer::mp4 && !isMpeg4Brand(demuxer.majorBrand()))
        return std::nullopt;
    constexpr std::tuple<AudioContainer, AVCodecID, AudioEncoding> encodings[] = {
        {AudioContainer::mp4, AV_CODEC_ID_AAC, AudioEncoding::m4aAac},
        {AudioContainer::flac, AV_CODEC_ID_FLAC, AudioEncoding::flac16},
        {AudioContainer::wav, AV_CODEC_ID_PCM_S16LE, AudioEncoding::wavPcm16},
        {AudioContainer::wav, AV_CODEC_ID_PCM_F32LE, AudioEncoding::wavFloat},
        {AudioContainer::caf, AV_CODEC_ID_PCM_S16LE, AudioEncoding::cafPcm16},
        {AudioContainer::caf, AV_CODEC_ID_PCM_F32LE, AudioEncoding::cafFloat},
    };
    for (const auto& [itsContainer, itsCodec, encoding] : encodings)
        if (itsContainer == container && itsCodec == codec)
            return encoding == AudioEncoding::flac16 && integerBits.value_or(0) > 16 ? AudioEncoding::flac24 : encoding;
    return std::nullopt;
}

} // namespace

// Lays each decoded packet, a block, at its place on the timeline and reads across the blocks.
class AudioReader::Stream {
public:
    Stream(const FileDescriptor& file, const std::stop_token& stop)
        : demuxer_(file.duplicate(), stop),
          decoder_(*demuxer_.stream().codecpar),
          opening_(readOpening(demuxer_, decoder_)),
          timeline_(ffmpeg::PacketTimeline::create(demuxer_, opening_, stop)),
          encoding_(encodingOf(demuxer_, decoder_.integerBits())) {
        const auto counted = timeline_->countedFrames();
        frameCount_ = counted ? *counted : measure(stop);
        require(frameCount_ > 0, AudioError::invalidAudio);
        demuxer_.setStop({});
    }

    AudioFormat format() const { return opening_.format; }
    AudioContainer container() const { return demuxer_.container(); }
    std::optional<AudioEncoding> encoding() const { return encoding_; }
    std::optional<int> integerBits() const { return decoder_.integerBits(); }
    bool isLossless() const { return decoder_.isLossless(); }
    std::int64_t frameCount() const { return frameCount_; }
    std::int64_t position() const { return position_; }

    void seek(std::int64_t frame) {
        require(frame >= 0 && frame <= frameCount_, AudioError::invalidAudio);
        positioned_ = positioned_ && frame == position_;
        position_ = frame;
    }

    std::size_t read(std::span<float> samples, const std::stop_token& stop) {
        // Only a read uses the file, so each one says what stops it.
        demuxer_.setStop(stop);
        const auto wanted = std::min(std::ssize(samples) / format().channels, frameCount_ - position_);
        if (wanted > 0 && !positioned_) {
            rewindFor(position_);
            positioned_ = true;
        }
        auto* output = samples.data();
        for (const auto end = position_ + wanted; position_ < end;) {
            if (position_ >= blockEnd_ && !decodeBlock(Damage::judge))
                endInSilence();
            output = copyFromBlock(output, end);
        }
        // A float file can hold what is no sample at all, which every later sum or conversion of it trips over.
        const auto given = samples.first(static_cast<std::size_t>(wanted * format().channels));
        require(!wholeRead_ || std::ranges::all_of(given, [](float sample) { return std::isfinite(sample); }),
                AudioError::invalidAudio);
        return static_cast<std::size_t>(wanted);
    }

    void readWhole(const std::stop_token& stop, const std::function<void(std::int64_t)>& progress) {
        require(!timeline_->lostPackets() && indexesWhatItPlays(), AudioError::invalidAudio);
        seek(0);
        wholeRead_ = WholeRead{};
        const ScopeExit done([this] { wholeRead_.reset(); });
        std::vector<float> samples(std::size_t{32'768} * static_cast<std::size_t>(format().channels));
        while (read(samples, stop) > 0) {
            throwIfCancelled(stop);
            if (progress)
                progress(position_);
        }
        // What comes after the last counted frame must be no more than padding, or damage where the file was cut.
        // Before the first lies what the file says to skip: the priming, or what an edit list passes over.
        while (decodeBlock(Damage::ignore))
            throwIfCancelled(stop);
        const auto uncounted = wholeRead_->decodedFrames - opening_.skippedFrames - frameCount_;
        require(uncounted <= mostUncountedFrames(), AudioError::invalidAudio);
        cutShort_ = wholeRead_->damaged || demuxer_.endsBeforeDeclaredSize() ||
                    demuxer_.declaredFrames().value_or(0) > frameCount_;
        // What is left of a file cut off within its first packets is no recording.
        require(!cutShort_ || frameCount_ >= format().sampleRate / 10, AudioError::invalidAudio);
    }

    bool cutShort() const { return cutShort_; }
    bool runsToTheEnd() const { return demuxer_.runsToTheEnd(); }

private:
    enum class Damage { judge, ignore };

    struct WholeRead {
        bool damaged = false;
        std::int64_t decodedFrames = 0;
    };

    // An MP4's edit list or time scale can leave packets of its track out altogether. An editor that trims a file
    // without encoding it again leaves out those before and after what its edit list plays, and gives the movie the
    // edit's length; the packets left then still hold every frame the track claims.
    bool indexesWhatItPlays() const {
        const auto& stream = demuxer_.stream();
        if (container() != AudioContainer::mp4 || avformat_index_get_entries_count(&stream) >= stream.nb_frames)
            return true;
        const auto claimed = timeline_->claimedFrames();
        const auto movie = av_rescale_q(demuxer_.claimedDuration(), AV_TIME_BASE_Q, {1, format().sampleRate});
        return frameCount_ == claimed && std::abs(movie - claimed) <= format().sampleRate / 100;
    }

    // An encoder's priming and the padding of the last packet, which the count leaves out, take a few packets.
    std::int64_t mostUncountedFrames() const {
        return 4 * std::max<std::int64_t>(opening_.framesPerPacket, format().sampleRate / 50);
    }

    // The header says where to look for the end, and decoding says where it is. Only an MP4's header can also cut.
    std::int64_t measure(const std::stop_token& stop) {
        const auto claimed = timeline_->claimedFrames();
        auto end = decodeToEnd(std::max<std::int64_t>(claimed - 1, 0), stop);
        if (end <= 0)
            end = decodeToEnd(0, stop);
        return container() == AudioContainer::mp4 && claimed > 0 ? std::min(end, claimed) : end;
    }

    std::int64_t decodeToEnd(std::int64_t from, const std::stop_token& stop) {
        rewindFor(from);
        std::int64_t end = 0;
        while (decodeBlock(Damage::ignore)) {
            throwIfCancelled(stop);
            end = blockEnd_;
        }
        return end;
    }

    // A lossy decoder needs the packets before a frame to get it right.
    void rewindFor(std::int64_t frame) {
        timeline_->seekBefore(frame - (decoder_.isLossless() ? 0 : format().sampleRate / 2));
        decoder_.reset();
        blockStart_ = blockEnd_ = INT64_MIN;
        damagedInARow_ = 0;
    }

    // After the last packet, the decoder still gives up what it held back.
    bool decodeBlock(Damage damage) {
        while (true) {
            auto* packet = timeline_->next();
            if (!decoder_.decode(packet, block_)) {
                require(damage == Damage::ignore || passOverDamage(), AudioError::invalidAudio);
                if (wholeRead_)
                    wholeRead_->damaged = true;
            } else if (!block_.empty()) {
                if (wholeRead_) {
                    // Damage at the end is where a file was cut short; anywhere else it leaves a hole.
                    require(!wholeRead_->damaged, AudioError::invalidAudio);
                    wholeRead_->decodedFrames += std::ssize(block_) / format().channels;
                }
                damagedInARow_ = 0;
                const auto start = placeOf(decoder_.timestamp());
                if (!start)
                    continue;
                blockStart_ = *start;
                blockEnd_ = *start + std::ssize(block_) / format().channels;
                return true;
            } else if (!packet) {
                return false;
            }
        }
    }

    // Timestamps may be rounded, and in Ogg off by a packet, so one that nearly follows the last follows it exactly.
    std::optional<std::int64_t> placeOf(std::int64_t timestamp) const {
        const bool stamped = timestamp != AV_NOPTS_VALUE;
        if (blockEnd_ == INT64_MIN)
            return stamped ? std::optional(timestamp) : std::nullopt;
        const int slack = format().sampleRate / (container() == AudioContainer::ogg ? 10 : 200);
        return stamped && std::abs(timestamp - blockEnd_) > slack ? timestamp : blockEnd_;
    }

    // Broadcast streams often carry a stray tag or a torn packet, which every player passes over.
    bool passOverDamage() { return timeline_->countedFrames() && ++damagedInARow_ < damagedPacketLimit; }

    // A lossy stream's last packets may give less than they were counted for.
    void endInSilence() {
        require(!decoder_.isLossless() && frameCount_ - position_ < format().sampleRate, AudioError::invalidAudio);
        blockStart_ = blockEnd_ = frameCount_;
    }

    float* copyFromBlock(float* output, std::int64_t end) {
        const int channels = format().channels;
        if (position_ < blockStart_) {
            require(!decoder_.isLossless(), AudioError::invalidAudio);
            const auto gap = std::min(blockStart_, end) - position_;
            output = std::fill_n(output, gap * channels, 0.0f);
            position_ += gap;
        }
        if (const auto count = std::min(blockEnd_, end) - position_; count > 0) {
            output = std::copy_n(block_.data() + (position_ - blockStart_) * channels, count * channels, output);
            position_ += count;
        }
        return output;
    }

    ffmpeg::Demuxer demuxer_;
    ffmpeg::Decoder decoder_;
    const ffmpeg::Opening opening_;
    const std::unique_ptr<ffmpeg::PacketTimeline> timeline_;
    const std::optional<AudioEncoding> encoding_;
    std::int64_t frameCount_ = 0;
    std::int64_t position_ = 0;
    // Seeking waits for the first read, since many callers only want the length.
    bool positioned_ = false;

    // While the whole file is read once from its start.
    std::optional<WholeRead> wholeRead_;
    bool cutShort_ = false;

    std::vector<float> block_;
    std::int64_t blockStart_ = 0;
    std::int64_t blockEnd_ = 0;
    int damagedInARow_ = 0;
};

AudioReader::AudioReader(const FileDescriptor& file, const std::stop_token& stop)
    : stream_(std::make_unique<Stream>(file, stop)) {}

AudioReader::AudioReader(AudioReader&&) noexcept = default;
AudioReader& AudioReader::operator=(AudioReader&&) noexcept = default;
AudioReader::~AudioReader() = default;

AudioFormat AudioReader::format() const {
    return stream_->format();
}

AudioContainer AudioReader::container() const {
    return stream_->container();
}

std::optional<AudioEncoding> AudioReader::encoding() const {
    return stream_->encoding();
}

std::optional<int> AudioReader::integerBits() const {
    return stream_->integerBits();
}

bool AudioReader::isLossless() const {
    return stream_->isLossless();
}

std::int64_t AudioReader::frameCount() const {
    return stream_->frameCount();
}

std::int64_t AudioReader::position() const {
    return stream_->position();
}

std::size_t AudioReader::read(std::span<float> samples, const std::stop_token& stop) {
    return stream_->read(samples, stop);
}

void AudioReader::seek(std::int64_t frame) {
    stream_->seek(frame);
}

bool isUnfinishedMp4(const FileDescriptor& file) {
    const auto size = file.size();
    const auto bigEndian = [](std::span<const char> bytes) {
        std::uint64_t value = 0;
        for (const char byte : bytes)
            value = value << 8 | static_cast<unsigned char>(byte);
        return value;
    };
    // Boxes of a 32-bit size and a type, or of size 1 and a 64-bit size after the type; 0 runs to the end of the file.
    std::array<char, 16> head{};
    for (std::int64_t at = 0; at < size;) {
        const auto read = file.readAt(head, at);
        if (read < 8)
            return at > 0;
        const std::string_view type(head.data() + 4, 4);
        if (at == 0 && type != "ftyp")
            return false;
        if (type == "moov")
            return false;
        auto length = bigEndian(std::span(head).first(4));
        if (length == 1)
            length = read < 16 ? 0 : bigEndian(std::span(head).subspan(8, 8));
        else if (length != 0 && length < 8)
            return false;
        if (length == 0 || static_cast<std::uint64_t>(size - at) <= length)
            return static_cast<std::uint64_t>(size - at) < length || length == 0 || type == "mdat";
        at += static_cast<std::int64_t>(length);
    }
    return false;
}

std::string_view audioFileExtension(const FileDescriptor& file, const std::stop_token& stop) {
    const ffmpeg::Demuxer demuxer(file.duplicate(), stop);
    const auto codec = demuxer.stream().codecpar->codec_id;
    switch (demuxer.container()) {
    case AudioContainer::wav:
        return "wav";
    case AudioContainer::aiff:
        return "aiff";
    case AudioContainer::caf:
        return "caf";
    case AudioContainer::flac:
        return "flac";
    case AudioContainer::mp4:
        return isMpeg4Brand(demuxer.majorBrand()) ? "m4a" : "mov";
    case AudioContainer::mp3:
        return "mp3";
    case AudioContainer::adts:
        return "aac";
    case AudioContainer::ogg:
        return codec == AV_CODEC_ID_OPUS ? "opus" : codec == AV_CODEC_ID_FLAC ? "oga" : "ogg";
    }
    std::unreachable();
}

void AudioReader::readWhole(const std::stop_token& stop, const std::function<void(std::int64_t)>& progress) {
    stream_->readWhole(stop, progress);
}

bool AudioReader::cutShort() const {
    return stream_->cutShort();
}

bool AudioReader::runsToTheEnd() const {
    return stream_->runsToTheEnd();
}

} // namespace orvane
