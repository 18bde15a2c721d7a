/*
 * Puts the sources of an epoch on one line of output frames and adds them up in blocks. append()
 * feeds a stream for each role, and drain() mixes as far as the streams reach: to the earlier end
 * while recording, to the later one when finishing. A source that lags too far is padded with
 * silence first, so that it cannot hold the mix back. The first final drain finishes the streams,
 * after which open() and append() are refused.
 */
#include "local/capture/SourceAudioMixer.h"

#include "base/Error.h"
#include "core/capture/CenteredCaptureMix.h"
#include "core/capture/SourceCaptureMath.h"

namespace orvane {

namespace {

using SourceCaptureMath::outputFrame;
using SourceCaptureMath::outputRate;

constexpr std::int64_t pairedCapacity = 30 * outputRate;
// Less than pairedCapacity, so a lagging source is padded before the other one's held audio
// reaches its limit, provided drain() follows each packet.
constexpr std::int64_t longestLag = 20 * outputRate;
constexpr std::int64_t endTolerance = outputRate / 10;
// Resampling rounds, so an epoch may begin this far from where the last one's mix ended.
constexpr std::int64_t roundingFrames = 8;

} // namespace

void SourceAudioMixer::open(CaptureSourceRole role, const CaptureFormat& format, std::int64_t recordedStart) {
    require(!finishing_ && hasRole(mode_, role), SourceCaptureError::invalidSelection);
    if (streams_.contains(role))
        return;
    const auto start = outputFrame(recordedStart);
    streams_.try_emplace(role, format, start, frames_);
    // With both sources a late start alone does not count here; beginFinishing() judges whether
    // they overlapped.
    partial_ = partial_ || (mode_ != CaptureSourceMode::both && start - frames_ > roundingFrames);
}

void SourceAudioMixer::append(const SourceCapturePacket& packet, std::int64_t recordedStart, bool afterGap) {
    open(packet.role, packet.audio.format(), recordedStart);
    auto& stream = streams_.at(packet.role);
    if (afterGap) {
        stream.resumeAt(outputFrame(recordedStart));
        partial_ = true;
    }
    stream.append(packet.audio);
    require(stream.heldFrames() <= (streams_.size() > 1 ? pairedCapacity : maximumLookaheadFrames),
            SourceCaptureError::resourceLimit);
}

std::vector<CapturePacket> SourceAudioMixer::drain(bool final) {
    if (ended_ || (!final && !hasAllSources()))
        return {};
    if (!final)
        padLaggingStreams();
    else if (!std::exchange(finishing_, true))
        beginFinishing();

    const auto target = final ? ends().second : ends().first;
    // One call gives at most 24,000 frames. If 60,000 remain at the end, three final calls give
    // 24,000, 24,000 and 12,000, and the third sets ended_.
    const auto stop = std::min(target, frames_ + maximumLookaheadFrames);
    std::vector<CapturePacket> packets;
    while (frames_ < stop)
        packets.push_back(mixBlock(std::min(stop - frames_, CapturePacket::maximumFrames)));
    ended_ = final && frames_ >= target;
    return packets;
}

std::pair<std::int64_t, std::int64_t> SourceAudioMixer::ends() const {
    if (streams_.empty())
        return {frames_, frames_};
    const auto first = streams_.begin()->second.end();
    const auto last = streams_.rbegin()->second.end();
    return std::minmax(first, last);
}

void SourceAudioMixer::padLaggingStreams() {
    const auto latest = ends().second;
    for (auto& [role, stream] : streams_) {
        // With the latest end at frame 1,000,000, a source that ended at 30,000 is padded to
        // 40,000, or to 976,000 if it is known to be absent.
        const auto limit = latest - (role == absent_ ? maximumLookaheadFrames : longestLag);
        if (stream.end() < limit) {
            stream.padTo(limit);
            partial_ = continuedWithoutPeer_ = true;
        }
    }
}

void SourceAudioMixer::beginFinishing() {
    for (auto& [role, stream] : streams_)
        stream.finish();
    // Read after finish(), which may still move the ends. Ends up to 4,800 frames apart, a tenth
    // of a second, do not make the mix partial.
    const auto [earliest, latest] = ends();
    const bool overlap =
        streams_.size() < 2 ||
        std::ranges::all_of(streams_, [&](const auto& each) { return each.second.start() < earliest; });
    partial_ = partial_ || !hasAllSources() || absent_ || !overlap || latest - earliest > endTolerance;
}

CapturePacket SourceAudioMixer::mixBlock(std::int64_t length) {
    std::vector<float> block(static_cast<std::size_t>(length));
    for (auto& [role, stream] : streams_)
        stream.mixInto(block, frames_, CenteredCaptureMix::weight(mode_));
    // Must come before the clamp, which would turn an infinity into a plausible 1 and let a NaN
    // through.
    require(allFinite(block), SourceCaptureError::invalidSamples);
    for (auto& sample : block)
        sample = std::clamp(sample, -1.0f, 1.0f);
    frames_ += length;
    return {CaptureFormat(outputRate, 1), std::move(block)};
}

} // namespace orvane
