/*
 * Lays out an M4A file as a file type box, a media box with the AAC packets back to back, and the
 * index behind them. write() buffers packets and notes each one's size and each chunk's position,
 * which is what the index is later built from. The helpers build boxes from the inside out as
 * strings, since a box states its size before its body. finish() must come last: the index needs
 * the final counts, and the media box its final size.
 */
#include "base/Error.h"
#include "platform/audio/AudioWriter.h"
#include "platform/audio/M4aMuxerPrivate.h"

// The boxes are those of ISO/IEC 14496-12, and the descriptors those of 14496-1.
namespace orvane {

namespace {

constexpr std::int64_t packetsPerChunk = 512;
constexpr std::size_t bufferBytes = 32 * 1024;
constexpr int trackID = 1;
// 1.0 in the formats 16.16 and 8.8.
constexpr int unitRate = 0x1'0000;
constexpr int fullVolume = 0x100;

// Fills the string from its last byte backwards: 0x0102 at width 4 becomes 00 00 01 02. Higher
// bytes that do not fit are dropped.
std::string bigEndian(std::int64_t value, std::size_t width) {
    std::string bytes(width, '\0');
    for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte, value >>= 8)
        *byte = static_cast<char>(value);
    return bytes;
}

std::string u8(std::int64_t value) {
    return bigEndian(value, 1);
}
std::string u16(std::int64_t value) {
    return bigEndian(value, 2);
}
std::string u32(std::int64_t value) {
    return bigEndian(value, 4);
}
std::string u64(std::int64_t value) {
    return bigEndian(value, 8);
}
std::string zeros(std::size_t count) {
    return std::string(count, '\0');
}

std::string box(const char* type, const std::string& body) {
    // The size counts its own four bytes and the four of the type. It has only 32 bits, so the
    // media box, which may outgrow them, is not built here.
    return u32(8 + std::ssize(body)) + type + body;
}

std::string fullBox(const char* type, const std::string& body, int version = 0, int flags = 0) {
    return box(type, u8(version) + bigEndian(flags, 3) + body);
}

// A box with 64-bit times. Its two dates are left unset.
std::string headerBox(const char* type, const std::string& body, int flags = 0) {
    return fullBox(type, zeros(16) + body, 1, flags);
}

std::string descriptor(int tag, const std::string& body) {
    // The length goes into a single byte whose top bit would announce another, so 127 is the most
    // it can say.
    require(body.size() < 0x80, AudioError::encodingFailed);
    return u8(tag) + u8(std::ssize(body)) + body;
}

std::string identityMatrix() {
    return u32(unitRate) + zeros(12) + u32(unitRate) + zeros(12) + u32(0x4000'0000);
}

// The size of the media box is not known before the end, so the start of the file is written twice.
std::string fileStart(std::int64_t mediaEnd) {
    const auto fileType = box("ftyp", "M4A " + u32(0x200) + "M4A isomiso2");
    // A size of 1 refers to the 64-bit one after the type, which counts this 16-byte header too.
    // The file type takes 28 bytes, so media ending at 1044 gives 1016: the header and 1000 bytes
    // of packets. The length of the result never varies, so the second version covers the first
    // exactly.
    return fileType + u32(1) + "mdat" + u64(std::max<std::int64_t>(mediaEnd - std::ssize(fileType), 0));
}

// Every packet is full but the last.
std::string packetDurations(std::int64_t packets, std::int64_t mediaFrames) {
    if (packets < 2)
        return u32(packets) + (packets == 1 ? u32(1) + u32(mediaFrames) : "");
    // Each run is a count and a duration. If aacFramesPerPacket were 1024, 3 packets with 2500
    // frames would give 2 of 1024 and 1 of 452.
    return u32(2) + u32(packets - 1) + u32(aacFramesPerPacket) + u32(1) +
           u32(mediaFrames - (packets - 1) * aacFramesPerPacket);
}

// So is every chunk.
std::string chunkLengths(std::int64_t packets) {
    const auto run = [](std::int64_t firstChunk, std::int64_t length) {
        return u32(firstChunk) + u32(length) + u32(1);
    };
    // 1200 packets make 2 full chunks and leave 176: one run says 512 from chunk 1 on, the other
    // 176 from chunk 3.
    const auto [full, rest] = std::div(packets, packetsPerChunk);
    return u32((full > 0) + (rest > 0)) + (full > 0 ? run(1, packetsPerChunk) : "") +
           (rest > 0 ? run(full + 1, rest) : "");
}

// Tells a player that each packet needs the one before it to be decoded.
std::string preroll(std::int64_t packets) {
    // The only group has a roll distance of -1 packet, and the second box puts all packets into it
    // as a single run.
    return fullBox("sgpd", "roll" + u32(2) + u32(1) + u16(-1), 1) +
           fullBox("sbgp", "roll" + u32(1) + u32(packets) + u32(1));
}

} // namespace

M4aMuxer::M4aMuxer(const FileDescriptor& file, AudioFormat format, int bitRate, std::string decoderConfig)
    : file_(file), format_(format), bitRate_(bitRate), decoderConfig_(std::move(decoderConfig)), buffer_(fileStart(0)) {
    // Written at once, so that flushed_ plus the length of the buffer is the next packet's
    // position in the file.
    flush();
}

void M4aMuxer::write(std::string_view packet) {
    require(std::in_range<std::uint16_t>(packet.size()), AudioError::encodingFailed);
    // Tested before the size is added, so packets 0, 512, 1024 and so on open a chunk.
    if (std::ssize(packetSizes_) % packetsPerChunk == 0)
        chunkOffsets_.push_back(flushed_ + std::ssize(buffer_));
    packetSizes_.push_back(static_cast<std::uint16_t>(packet.size()));
    buffer_ += packet;
    if (buffer_.size() >= bufferBytes)
        flush();
}

void M4aMuxer::finish(std::int64_t frames, std::int64_t lead) {
    // The remaining packets must be out first: flushed_ is then both the end of the media and the
    // place of the index.
    flush();
    file_.writeAt(fileStart(flushed_), 0);
    // The sample rate serves as the time scale, so durations are plain frame counts.
    const auto header = headerBox("mvhd", u32(format_.sampleRate) + u64(frames) + u32(unitRate) + u16(fullVolume) +
                                              zeros(10) + identityMatrix() + zeros(24) + u32(trackID + 1));
    file_.writeAt(box("moov", header + track(frames, lead)), flushed_);
}

void M4aMuxer::flush() {
    file_.writeAt(buffer_, flushed_);
    flushed_ += std::ssize(buffer_);
    buffer_.clear();
}

std::string M4aMuxer::track(std::int64_t frames, std::int64_t lead) const {
    constexpr int enabledInMovie = 3;
    const auto header = headerBox("tkhd",
                                  u32(trackID) + zeros(4) + u64(frames) + zeros(12) + u16(fullVolume) + zeros(2) +
                                      identityMatrix() + zeros(8),
                                  enabledInMovie);
    // The edit starts playback behind these frames, while the media's duration includes them: 2112
    // skipped and 48000 to play make 50112.
    const auto skipped = aacPrimingFrames + lead;
    const auto edits = fullBox("elst", u32(1) + u64(frames) + u64(skipped) + u32(unitRate), 1);
    return box("trak", header + box("edts", edits) + media(skipped + frames));
}

std::string M4aMuxer::media(std::int64_t frames) const {
    constexpr int undeterminedLanguage = 0x55C4;
    constexpr int inThisFile = 1;
    const auto header = headerBox("mdhd", u32(format_.sampleRate) + u64(frames) + u16(undeterminedLanguage) + zeros(2));
    const auto handler = fullBox("hdlr", zeros(4) + "soun" + zeros(12) + "SoundHandler" + zeros(1));
    const auto location = box("dinf", fullBox("dref", u32(1) + fullBox("url ", "", 0, inThisFile)));
    return box("mdia", header + handler + box("minf", fullBox("smhd", zeros(4)) + location + sampleTable(frames)));
}

std::string M4aMuxer::sampleTable(std::int64_t frames) const {
    const auto packets = std::ssize(packetSizes_);
    auto sizes = u32(0) + u32(packets);
    for (const auto size : packetSizes_)
        sizes += u32(size);
    auto offsets = u32(std::ssize(chunkOffsets_));
    for (const auto offset : chunkOffsets_)
        offsets += u64(offset);
    return box("stbl", fullBox("stsd", u32(1) + sampleDescription()) +
                           fullBox("stts", packetDurations(packets, frames)) + fullBox("stsc", chunkLengths(packets)) +
                           fullBox("stsz", sizes) + fullBox("co64", offsets) + preroll(packets));
}

std::string M4aMuxer::sampleDescription() const {
    enum Tag { stream = 3, decoder, decoderSpecific, syncLayer };
    constexpr int mpeg4Audio = 0x40;
    constexpr int audioStream = 0x15;
    constexpr int predefinedForMp4 = 2;
    constexpr int sampleBits = 16;
    // The outermost descriptor's body comes to 23 bytes plus the configuration, so a configuration
    // of more than 104 bytes is refused, and only when finish() builds the index.
    const auto codec = descriptor(decoder, u8(mpeg4Audio) + u8(audioStream) + zeros(3) + u32(bitRate_) + u32(bitRate_) +
                                               descriptor(decoderSpecific, decoderConfig_));
    const auto description =
        descriptor(stream, u16(trackID) + zeros(1) + codec + descriptor(syncLayer, u8(predefinedForMp4)));
    // A rate that does not fit is taken from the decoder's configuration.
    const int rate = std::in_range<std::uint16_t>(format_.sampleRate) ? format_.sampleRate : 0;
    // The rate is the upper half of a 16.16 number: 48000 fits, 96000 is written as 0.
    return box("mp4a", zeros(6) + u16(1) + zeros(8) + u16(format_.channels) + u16(sampleBits) + zeros(4) + u16(rate) +
                           zeros(2) + fullBox("esds", description));
}

} // namespace orvane
