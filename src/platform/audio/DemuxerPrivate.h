#pragma once

#include "platform/audio/FFmpegPrivate.h"

#include <optional>
#include <stop_token>
#include <vector>

namespace orvane::ffmpeg {

// The frames that a file tells its reader to leave out at each end of a packet.
struct Trim {
    std::int64_t front = 0;
    std::int64_t back = 0;
};

Trim trimOf(const AVPacket& packet);

struct ChunkLayout;

// The packets of a file's first audio stream. It knows only audio containers, and can open no other file.
// Joining MP3 files end to end brings the tags at the end of one (APEv2, ID3v1) and at the start of the next (ID3v2)
// into the middle, where the parser puts them before the frame that follows; one that is large, as with a cover, it
// may split where its bytes look like frames. The decoder would take them for torn frames, so their bytes go.
class Mp3Tags {
public:
    // False when nothing of `packet` is left. A tag whose length does not end where a frame begins is invalidAudio.
    bool strip(AVPacket& packet);
    // At the end of the file: invalidAudio when it ends inside a tag.
    void finish() const;
    // Before reading from another place.
    void reset();

private:
    // Where a tag that runs on into the next packets ends, as an offset in the file.
    std::optional<std::int64_t> end_;
};

class Demuxer {
public:
    // Reads of the file fail with Cancelled once `stop` is requested, until setStop() says otherwise.
    explicit Demuxer(FileDescriptor file, std::stop_token stop = {});

    AudioContainer container() const { return container_; }
    // The brand that an MP4 file's type box names first ("M4A ", "isom", "qt  " for QuickTime...); empty for other
    // containers and for a file without one.
    std::string majorBrand() const;
    // Valid until restart().
    const AVStream& stream() const { return *context_->streams[streamIndex_]; }
    // The length that the file's header gives for all its streams together, in AV_TIME_BASE; 0 where unknown.
    std::int64_t claimedDuration() const { return std::max<std::int64_t>(context_->duration, 0); }
    // Whether the file is shorter than the size that its header gives it: that of a RIFF, RF64 or AIFF file, or of an
    // MP3 stream's info frame. Other containers have no such size, and show where they were cut by damage.
    // A WAV or AIFF file written to a pipe declares no size: its audio runs to the end of the file.
    bool endsBeforeDeclaredSize() const;
    // Whether the file declares no length for its audio, as a writer leaves a WAV or AIFF file on a pipe, a CAF file
    // while it writes it, and a FLAC file while it writes it or on a pipe.
    bool runsToTheEnd() const;
    // The frames that a FLAC file's STREAMINFO declares, where it declares them.
    std::optional<std::int64_t> declaredFrames() const;

    // The next packet, valid until the next call; null at the end, or where the container stops making sense.
    AVPacket* next();

    // Each says whether it worked. After a failure only restart() makes sense.
    bool seekToTimestamp(std::int64_t timestamp);
    bool seekToByte(std::int64_t offset);
    void restart();

    void setStop(std::stop_token stop);

private:
    void open();
    void chooseStream();
    // Whether a RIFF or AIFF file's audio chunk has the size that a writer to a pipe leaves.
    bool streamedRiffAudio() const;
    bool streamedAiffAudio() const;
    bool audioRunsToTheEnd(const ChunkLayout& layout) const;
    // Where a CAF file's audio begins and the length that its chunk gives it, -1 while it is being written.
    std::optional<std::pair<std::int64_t, std::int64_t>> cafAudioLength() const;
    // The count of samples in a FLAC file's STREAMINFO, 0 where the writer did not know it.
    std::optional<std::int64_t> flacStreamInfoSamples() const;
    // Up to `length` bytes of the file from `offset`, fewer at its end.
    std::vector<std::uint8_t> bytesAt(std::int64_t offset, std::size_t length = 64) const;

    const FileDescriptor file_;
    std::stop_token stop_;
    std::optional<FileIo> io_;
    Owned<AVFormatContext, avformat_close_input> context_;
    const Packet packet_{allocated(av_packet_alloc())};
    AudioContainer container_{};
    int streamIndex_ = 0;
    Mp3Tags tags_;
};

} // namespace orvane::ffmpeg
