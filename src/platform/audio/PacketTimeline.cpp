#include "base/Error.h"
#include "platform/audio/PacketTimelinePrivate.h"

#include <algorithm>
#include <vector>

namespace orvane::ffmpeg {

namespace {

// Far beyond any recording, and small enough that sums of such values cannot overflow.
std::int64_t bounded(std::int64_t value) {
    constexpr std::int64_t limit = std::int64_t{1} << 52;
    return std::clamp(value, -limit, limit);
}

// For containers whose timestamps are exact, also after a seek.
class StampedTimeline final : public PacketTimeline {
public:
    StampedTimeline(Demuxer& demuxer, const Opening& opening)
        : demuxer_(demuxer),
          tick_(demuxer.stream().time_base),
          frame_{1, opening.format.sampleRate},
          firstTimestamp_(bounded(opening.timestamp)),
          // An edit list has moved the priming before zero; without one it is still to be skipped.
          origin_(firstTimestamp_ < 0 ? 0 : toFrames(firstTimestamp_) + opening.skippedFrames) {}

    AVPacket* next() override {
        auto* packet = held_ ? std::exchange(held_, nullptr) : demuxer_.next();
        if (packet && packet->pts != AV_NOPTS_VALUE)
            packet->pts = startOf(*packet);
        return packet;
    }

    void seekBefore(std::int64_t frame) override {
        const auto timestamp = std::max(av_rescale_q(frame + origin_, frame_, tick_), firstTimestamp_);
        held_ = seeksExactly() && demuxer_.seekToTimestamp(timestamp) ? demuxer_.next() : nullptr;
        if (held_ && held_->pts != AV_NOPTS_VALUE && held_->pts <= timestamp)
            return;
        held_ = nullptr;
        demuxer_.restart();
    }

    std::int64_t claimedFrames() const override {
        const auto& stream = demuxer_.stream();
        if (stream.duration > 0)
            return toFrames(stream.duration);
        return demuxer_.container() == AudioContainer::caf ? bounded(stream.nb_frames) : 0;
    }

private:
    std::int64_t toFrames(std::int64_t timestamp) const { return bounded(av_rescale_q(timestamp, tick_, frame_)); }
    std::int64_t startOf(const AVPacket& packet) const { return toFrames(packet.pts) - origin_; }

    // WAV and AIFF seek by the byte rate, which for anything but PCM is an average.
    bool seeksExactly() const {
        return !isOneOf(demuxer_.container(), AudioContainer::wav, AudioContainer::aiff) ||
               av_get_exact_bits_per_sample(demuxer_.stream().codecpar->codec_id) >= 8;
    }

    Demuxer& demuxer_;
    const AVRational tick_;
    const AVRational frame_;
    const std::int64_t firstTimestamp_;
    const std::int64_t origin_;
    AVPacket* held_ = nullptr;
};

// For streams whose length and seek positions FFmpeg only estimates: one pass counts the packets and notes where
// some of them lie.
class CountedTimeline final : public PacketTimeline {
public:
    CountedTimeline(Demuxer& demuxer, const Opening& opening, const std::stop_token& stop)
        : demuxer_(demuxer),
          opening_(opening),
          isOgg_(demuxer.container() == AudioContainer::ogg),
          firstFrame_(isOgg_ ? std::min<std::int64_t>(bounded(opening.timestamp), 0) : -opening.skippedFrames) {
        scan(stop);
    }

    AVPacket* next() override {
        auto* packet = demuxer_.next();
        if (runUpTo_ && packet && packet->pos < runUpTo_->offset) {
            packet->pts = AV_NOPTS_VALUE;
            return packet;
        }
        if (const auto landmark = std::exchange(runUpTo_, std::nullopt)) {
            if (!packet || packet->pos != landmark->offset) {
                restart();
                return next();
            }
            resumeAt(landmark->frame);
        }
        if (packet)
            place(*packet);
        return packet;
    }

    // Parser and decoder need a few packets to find their feet, so a run-up starts one landmark early.
    void seekBefore(std::int64_t frame) override {
        const auto after = std::ranges::upper_bound(landmarks_, frame, {}, &Landmark::frame);
        if (after - landmarks_.begin() >= 2 && demuxer_.seekToByte(after[-2].offset))
            runUpTo_ = after[-1];
        else
            restart();
    }

    std::optional<std::int64_t> countedFrames() const override { return frameCount_; }
    bool lostPackets() const override { return lostPackets_; }

private:
    struct Landmark {
        std::int64_t offset;
        std::int64_t frame;
    };

    void restart() {
        runUpTo_.reset();
        demuxer_.restart();
        resumeAt(firstFrame_);
    }

    void resumeAt(std::int64_t frame) {
        nextFrame_ = frame;
        nextTimestamp_.reset();
    }

    // FFmpeg gets the durations of some Vorbis packets wrong, and the following timestamps make up for it.
    // A timestamp that is far off starts another stream of a chain, which begins again near 0; one far ahead follows
    // pages that failed their checksum and were dropped.
    void place(AVPacket& packet) {
        const auto duration = isOgg_ ? bounded(packet.duration) : opening_.framesPerPacket;
        if (isOgg_) {
            const auto timestamp = bounded(packet.pts);
            if (nextTimestamp_ && std::abs(timestamp - *nextTimestamp_) < opening_.format.sampleRate / 10)
                nextFrame_ += timestamp - *nextTimestamp_;
            else if (nextTimestamp_ && timestamp > *nextTimestamp_ && followsStamped_ && packet.pts != AV_NOPTS_VALUE)
                lostPackets_ = true;
            followsStamped_ = packet.pts != AV_NOPTS_VALUE;
            nextTimestamp_ = timestamp + duration;
        }
        packet.pts = std::exchange(nextFrame_, bounded(nextFrame_ + duration));
    }

    void scan(const std::stop_token& stop) {
        restart();
        std::int64_t lastOffset = -1;
        std::int64_t due = 0;
        while (const auto* packet = next()) {
            throwIfCancelled(stop);
            // The packets of an Ogg page share its offset; only the first can be found again.
            if (packet->pos > lastOffset && packet->pts >= due) {
                landmarks_.push_back({packet->pos, packet->pts});
                due = packet->pts + opening_.format.sampleRate;
            }
            lastOffset = std::max(lastOffset, packet->pos);
            // An Ogg packet's duration already leaves the padding out.
            if (const auto end = nextFrame_ - (isOgg_ ? 0 : trimOf(*packet).back); end > packet->pts)
                frameCount_ = end;
        }
    }

    Demuxer& demuxer_;
    const Opening opening_;
    const bool isOgg_;
    const std::int64_t firstFrame_;
    std::vector<Landmark> landmarks_;
    std::int64_t frameCount_ = 0;
    std::optional<Landmark> runUpTo_;
    bool lostPackets_ = false;
    bool followsStamped_ = false;
    std::int64_t nextFrame_ = 0;
    std::optional<std::int64_t> nextTimestamp_;
};

} // namespace

std::unique_ptr<PacketTimeline> PacketTimeline::create(Demuxer& demuxer, const Opening& opening,
                                                       const std::stop_token& stop) {
    if (isOneOf(demuxer.container(), AudioContainer::mp3, AudioContainer::adts, AudioContainer::ogg))
        return std::make_unique<CountedTimeline>(demuxer, opening, stop);
    return std::make_unique<StampedTimeline>(demuxer, opening);
}

} // namespace orvane::ffmpeg
