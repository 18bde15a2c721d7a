#pragma once

#include "platform/audio/DemuxerPrivate.h"

#include <stop_token>

namespace orvane::ffmpeg {

// What the start of a file shows.
struct Opening {
    AudioFormat format;
    int framesPerPacket = 0;
    // Of the very first packet.
    std::int64_t timestamp = 0;
    std::int64_t skippedFrames = 0;
};

// Says at which frame of the recording each packet begins. The encoder's priming lies before frame 0.
class PacketTimeline {
public:
    // Reads through `demuxer`, which must outlive it.
    static std::unique_ptr<PacketTimeline> create(Demuxer& demuxer, const Opening& opening,
                                                  const std::stop_token& stop);
    virtual ~PacketTimeline() = default;

    // The next packet, with that frame as its `pts`; null at the end. One without a `pts` follows the one before;
    // straight after a seek, it only serves to warm the decoder up.
    virtual AVPacket* next() = 0;
    // Goes to a packet that begins at or before `frame`, or to the first.
    virtual void seekBefore(std::int64_t frame) = 0;

    // The length, where counting packets has given it. Otherwise there is only what the header claims, or 0.
    virtual std::optional<std::int64_t> countedFrames() const { return std::nullopt; }
    virtual std::int64_t claimedFrames() const { return 0; }
    // Whether counting found packets missing between others, which the count closes up.
    virtual bool lostPackets() const { return false; }
};

} // namespace orvane::ffmpeg
