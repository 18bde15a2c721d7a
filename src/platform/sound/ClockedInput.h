#pragma once

#include "platform/sound/ClockedTrack.h"
#include "platform/sound/RecordStream.h"

namespace orvane {

// A stream that is read into a track, a slice at a time as the track is taken, so that a backlog, as after a long
// hold-up, waits in the stream, where the silence for what the server dropped takes no room. One thread at a time may
// call.
class ClockedInput {
public:
    ClockedInput(std::unique_ptr<RecordStream> stream, Instant origin, std::int64_t position);

    // Takes what has arrived, and reads it into the track as far as a little beyond what has been taken. Call it
    // several times in a tenth of a second.
    void poll(Instant now);
    const ClockedTrack& track() const { return track_; }
    // See ClockedTrack::moveUntaken().
    void moveUntaken(std::int64_t frames) { track_.moveUntaken(frames); }
    // Reads into the track as far as `frame`, as far as the stream gives.
    void readUntil(std::int64_t frame);
    // The next frames of the track, added to `mix`: it reads as many more from the stream first.
    void takeInto(std::span<float> mix);
    // The frame after the last that has arrived, in the track or still in the stream, as of the last read.
    std::int64_t receivedEnd() const { return track_.end() + unread_; }

    // Ends the stream, once what it last received is in the track.
    void close();
    // The same, and forgets what the track holds after `moment`.
    void closeAt(Instant moment);

    // All as of the last poll.
    bool hasEnded() const { return !stream_; }
    // When its stream was opened, and, once it has ended, when the server's news of that was told, or else when it was
    // closed.
    Instant openedAt() const { return openedAt_; }
    std::optional<Instant> endedAt() const { return endedAt_; }
    // Audio has begun to arrive, and more is to be expected.
    bool isFlowing() const { return hasBegun_ && !hasEnded() && !isStarved(); }
    // Nothing has arrived for seconds, although the stream is there.
    bool isStarved() const;
    // When the audio that its stream received was heard until, by the stream's own record, as of the last poll or its
    // end: none before the first.
    std::optional<Instant> heardUntil() const { return heardUntil_; }
    // When its stream's first audio was heard, by the same record.
    std::optional<Instant> heardSince() const { return heardSince_; }
    // As its stream tells it, while it has not ended.
    std::optional<Instant> sleptUntil() const { return stream_ ? stream_->sleptUntil() : std::nullopt; }
    // The frames of silence in the track that stand for audio the server dropped.
    std::int64_t lostFrames() const { return lostFrames_; }
    // By how many frames its newest audio, in the track or still in the stream, arrived behind the clock, as of the
    // last poll: less than none where the track lays it later than it was heard, as where the first of it came late.
    std::int64_t latestLag() const { return latestLag_; }
    // The least of that of the audio that arrived from `since` on, as its stream recorded each part as it came, also
    // while the reader was busy: where the server dropped audio before it, as the lag counts once the stream has told
    // that. None where none arrived then.
    std::optional<std::int64_t> leastLagSince(Instant since) const;
    // Whether audio heard by the last poll was still to arrive, as after a stop until the stream has told what the
    // server dropped: its lag holds that too until then.
    bool isBehind() const { return isBehind_; }
    // The first audio read from its stream, as the server gave it, for a tenth of a second at most.
    std::span<const float> firstAudio() const { return firstAudio_; }

private:
    // Reads until the track holds `frames` beyond what has been taken, or the stream holds nothing more.
    void readStream(std::int64_t frames);
    // The lag of the newest audio, of all that has arrived by the read of `newest`.
    void noteLag(const RecordStream::Block& newest);
    // The arrival that the stream's first `block` is placed by.
    Instant firstArrival(const RecordStream::Block& block) const;

    std::unique_ptr<RecordStream> stream_;
    const Instant origin_;
    const Instant openedAt_;
    std::optional<Instant> endedAt_;
    ClockedTrack track_;
    std::int64_t unread_ = 0;
    std::optional<Instant> heardSince_;
    std::optional<Instant> heardUntil_;
    bool hasBegun_ = false;
    std::optional<Instant> lastPoll_;
    Duration starvedFor_{};
    std::int64_t lostFrames_ = 0;
    std::int64_t latestLag_ = 0;
    // The same, as the stream records it, and what it recorded of each arrival until it ended.
    std::int64_t newestArrivalLag_ = 0;
    std::deque<RecordStream::ArrivalLag> arrivalLags_;
    bool isBehind_ = false;
    std::vector<float> firstAudio_;
};

} // namespace orvane
