#pragma once

#include "platform/sound/ClockedTrack.h"
#include "platform/sound/RecordStream.h"

namespace orvane {

// A stream that is read into a track. One thread at a time may call.
class ClockedInput {
public:
    ClockedInput(std::unique_ptr<RecordStream> stream, Instant origin, std::int64_t position);

    // Reads what has arrived. Call it several times in a tenth of a second.
    void poll(Instant now);
    ClockedTrack& track() { return track_; }
    const ClockedTrack& track() const { return track_; }

    // Ends the stream, once what it last received is in the track.
    void close();

    // All as of the last poll.
    bool hasEnded() const { return !stream_; }
    // Audio has begun to arrive, and more is to be expected.
    bool isFlowing() const { return hasBegun_ && !hasEnded() && !isStarved(); }
    // Nothing has arrived for seconds, although the stream is there.
    bool isStarved() const;
    // The frames of silence in the track that stand for audio the server dropped.
    std::int64_t lostFrames() const { return lostFrames_; }

private:
    // Whether anything arrived.
    bool readStream();

    std::unique_ptr<RecordStream> stream_;
    ClockedTrack track_;
    bool hasBegun_ = false;
    std::optional<Instant> lastPoll_;
    Duration starvedFor_{};
    std::int64_t lostFrames_ = 0;
};

} // namespace orvane
