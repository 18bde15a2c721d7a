/*
 * Writes uncompressed audio as WAV or CAF, and completes CAF files that were left unfinished.
 * PcmWriter puts down a provisional header, places samples behind it by its frame count, and lets
 * finish() write the header again with the true length. This works in place because a header's
 * length does not depend on the number of frames. The functions for unfinished files compare the
 * header on disk with what cafHeader() builds, so a change there also changes which files they
 * accept.
 */
#include "platform/audio/Pcm.h"

#include "base/Bytes.h"
#include "base/Error.h"
#include "platform/audio/WritersPrivate.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace orvane {

namespace {

static_assert(std::endian::native == std::endian::little, "Samples are written as they lie in memory.");

template <std::unsigned_integral Field>
std::string little(std::int64_t value) {
    // The cast keeps the low bytes, so -1 comes out as all ones, which cafHeader() relies on.
    const Field field[] = {static_cast<Field>(value)};
    return std::string(bytesOf(field));
}

template <std::unsigned_integral Field>
std::string big(std::int64_t value) {
    return little<Field>(std::byteswap(static_cast<Field>(value)));
}

struct PcmLayout {
    AudioFormat format;
    bool isFloat = false;

    int bitsPerSample() const { return isFloat ? 32 : 16; }
    std::int64_t bytesPerFrame() const { return format.channels * bitsPerSample() / 8; }
};

std::string wavHeader(PcmLayout layout, std::int64_t frames) {
    using std::uint16_t, std::uint32_t;
    constexpr int integerTag = 1, floatTag = 3, bytesAfterSize = 36;
    const auto dataBytes = frames * layout.bytesPerFrame();
    // Both sizes in the header have 32 bits. Stereo float at 48000 Hz takes 384000 bytes a second
    // and reaches the limit after about 3.1 hours.
    require(dataBytes + bytesAfterSize <= UINT32_MAX, AudioError::encodingFailed);
    return "RIFF" + little<uint32_t>(dataBytes + bytesAfterSize) + "WAVEfmt " + little<uint32_t>(16) +
           little<uint16_t>(layout.isFloat ? floatTag : integerTag) + little<uint16_t>(layout.format.channels) +
           little<uint32_t>(layout.format.sampleRate) +
           little<uint32_t>(layout.format.sampleRate * layout.bytesPerFrame()) +
           little<uint16_t>(layout.bytesPerFrame()) + little<uint16_t>(layout.bitsPerSample()) + "data" +
           little<uint32_t>(dataBytes);
}

// Without `frames` the data runs to the end of the file, so one that is never finished can still be read.
std::string cafHeader(PcmLayout layout, std::optional<std::int64_t> frames) {
    using std::uint16_t, std::uint32_t, std::uint64_t;
    constexpr int floatFlag = 1, littleEndianFlag = 2, editCountBytes = 4;
    const auto description = big<uint64_t>(std::bit_cast<std::int64_t>(static_cast<double>(layout.format.sampleRate))) +
                             "lpcm" + big<uint32_t>(littleEndianFlag | (layout.isFloat ? floatFlag : 0)) +
                             big<uint32_t>(layout.bytesPerFrame()) + big<uint32_t>(1) +
                             big<uint32_t>(layout.format.channels) + big<uint32_t>(layout.bitsPerSample());
    // The data size includes the four bytes of the edit count: 10 frames of stereo float give 84.
    // Without a number of frames, -1 marks the size as open.
    return "caff" + big<uint16_t>(1) + big<uint16_t>(0) + "desc" + big<uint64_t>(std::ssize(description)) +
           description + "data" + big<uint64_t>(frames ? editCountBytes + *frames * layout.bytesPerFrame() : -1) +
           big<uint32_t>(0);
}

class PcmWriter final : public AudioWriter {
public:
    PcmWriter(FileDescriptor file, PcmLayout layout, bool isWav)
        : file_(std::move(file)), layout_(layout), isWav_(isWav) {
        const auto header = isWav_ ? wavHeader(layout_, 0) : cafHeader(layout_, std::nullopt);
        file_.writeAt(header, 0);
        dataOffset_ = std::ssize(header);
    }

    void write(std::span<const float> samples) override {
        require(!finished_ && samples.size() % layout_.format.channels == 0, AudioError::encodingFailed);
        const auto offset = dataOffset_ + frames_ * layout_.bytesPerFrame();
        if (layout_.isFloat)
            file_.writeAt(bytesOf(samples), offset);
        else
            file_.writeAt(bytesOf(toPcm16(samples)), offset);
        // Counted only after the write, so if that throws, the next one starts at the same
        // position.
        frames_ += std::ssize(samples) / layout_.format.channels;
    }

    std::int64_t framesWritten() const override { return frames_; }
    std::int64_t packetsWritten() const override { return frames_; }

    void finish() override {
        if (!finished_)
            file_.writeAt(isWav_ ? wavHeader(layout_, frames_) : cafHeader(layout_, frames_), 0);
        // Set last, so that finish() can be repeated if writing the header throws. After a success
        // it does nothing more.
        finished_ = true;
    }

private:
    const FileDescriptor file_;
    const PcmLayout layout_;
    const bool isWav_;
    std::int64_t dataOffset_ = 0;
    std::int64_t frames_ = 0;
    bool finished_ = false;
};

} // namespace

std::int64_t unfinishedCafFrames(const FileDescriptor& file, AudioFormat format) {
    const PcmLayout layout{format, true};
    const auto header = cafHeader(layout, std::nullopt);
    const auto size = file.size();
    if (size == 0)
        return 0;
    std::string head(header.size(), '\0');
    require(file.readAt(head, 0) == head.size(), AudioError::invalidAudio);
    // The read above has filled the header, so the difference is not negative. The division drops
    // a frame cut off at the end: 872 bytes of stereo float less a header of 68 leave 804, which
    // is 100 frames and 4 bytes over.
    const auto whole = (size - std::ssize(header)) / layout.bytesPerFrame();
    // Our writer finishes a file that holds exactly the frames it counts.
    require(head == header || head == cafHeader(layout, whole), AudioError::invalidAudio);
    return whole;
}

void finishUnfinishedCaf(const FileDescriptor& file, AudioFormat format, std::int64_t frames) {
    const PcmLayout layout{format, true};
    // This also checks the header before anything is changed. An empty file passes with 0 frames.
    require(frames >= 0 && frames <= unfinishedCafFrames(file, format), AudioError::invalidAudio);
    // Cut before the count is written: under an open header the shorter file is still valid, while
    // a count ahead of the cut would not match the file's length.
    file.truncate(std::ssize(cafHeader(layout, std::nullopt)) + frames * layout.bytesPerFrame());
    file.writeAt(cafHeader(layout, frames), 0);
    file.sync();
}

std::vector<std::int16_t> toPcm16(std::span<const float> samples) {
    std::vector<std::int16_t> pcm(samples.size());
    std::ranges::transform(samples, pcm.begin(), [](float sample) {
        // -1.0 becomes -32768, while 1.0 would be 32768 and is clipped to 32767. NaN becomes
        // silence, as casting it to an integer is undefined.
        const float scaled = std::isnan(sample) ? 0 : std::clamp(sample * 32768, -32768.0f, 32767.0f);
        // The cast cuts towards zero, so half a step away from zero is added first: -2.7 becomes
        // -3.2 and then -3.
        return static_cast<std::int16_t>(scaled + std::copysign(0.5f, scaled));
    });
    return pcm;
}

std::vector<std::int32_t> toPcm24(std::span<const float> samples) {
    constexpr double fullScale = 1 << 23;
    std::vector<std::int32_t> pcm(samples.size());
    std::ranges::transform(samples, pcm.begin(), [](float sample) {
        const double scaled = std::isnan(sample) ? 0 : std::clamp(sample * fullScale, -fullScale, fullScale - 1);
        // Multiplying by 256 moves the value into the upper 24 bits: 0.5 gives 4194304 and then
        // 1073741824. The clamp keeps the product within 32 bits.
        return static_cast<std::int32_t>(std::lround(scaled)) * 256;
    });
    return pcm;
}

std::unique_ptr<AudioWriter> makePcmWriter(FileDescriptor file, AudioEncoding encoding, AudioFormat format) {
    using enum AudioEncoding;
    // An encoding named in neither list gives 16-bit CAF.
    return std::make_unique<PcmWriter>(std::move(file), PcmLayout{format, isOneOf(encoding, wavFloat, cafFloat)},
                                       isOneOf(encoding, wavPcm16, wavFloat));
}

} // namespace orvane
