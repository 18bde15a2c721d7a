/*
 * Picks the parts of a recording from which voiceprints are taken. For one label after another, a
 * sweep over the segment edges finds where it speaks alone, short silent pauses are bridged, and
 * the resulting stretches are cut into overlapping chunks. The set of labels gives the order of
 * the result. The segments are neither validated nor limited in number here.
 */
#include "core/speakers/EmbeddingChunks.h"

#include "core/speakers/SpeakerLimits.h"

#include <algorithm>
#include <map>
#include <set>

namespace orvane::SpeakerRules {

namespace {

constexpr std::int64_t bridgedPause = SpeakerLimits::sampleRate / 2;
constexpr std::int64_t shortestStretch = SpeakerLimits::sampleRate;
constexpr std::int64_t chunkFrames = 10 * SpeakerLimits::sampleRate;
constexpr std::int64_t chunkStep = 5 * SpeakerLimits::sampleRate;

// Where `label` speaks and nobody else does, joined where they touch.
std::vector<FrameRange> aloneRanges(const std::string& label, std::span<const SpeakerSegment> segments) {
    // The net change, at each edge, in how many segments of this label and of the others are open.
    // Two segments of the label that meet at frame 100 cancel out there, so the range runs on
    // without a break.
    std::map<std::int64_t, std::pair<int, int>> changes;
    for (const auto& segment : segments) {
        auto& [own, others] = changes[segment.startFrame];
        ++(segment.label == label ? own : others);
        auto& [ownEnd, othersEnd] = changes[segment.endFrame];
        --(segment.label == label ? ownEnd : othersEnd);
    }
    std::vector<FrameRange> ranges;
    int own = 0;
    int others = 0;
    std::optional<std::int64_t> start;
    for (const auto& [frame, change] : changes) {
        own += change.first;
        others += change.second;
        const bool alone = own > 0 && others == 0;
        if (alone && !start) {
            start = frame;
        } else if (!alone && start) {
            if (!ranges.empty() && ranges.back().end == *start)
                ranges.back().end = frame;
            else
                ranges.push_back({*start, frame});
            start.reset();
        }
    }
    return ranges;
}

// Ranges are half open, so a segment that merely touches the gap does not count.
bool othersSpeakIn(const std::string& label, FrameRange gap, std::span<const SpeakerSegment> segments) {
    return std::ranges::any_of(segments, [&](const SpeakerSegment& segment) {
        return segment.label != label && segment.startFrame < gap.end && segment.endFrame > gap.start;
    });
}

} // namespace

std::vector<SpeakerSegment> embeddingChunks(std::span<const SpeakerSegment> segments) {
    std::set<std::string> labels;
    for (const auto& segment : segments)
        labels.insert(segment.label);
    std::vector<SpeakerSegment> chunks;
    for (const auto& label : labels) {
        std::vector<FrameRange> stretches;
        for (const auto& range : aloneRanges(label, segments)) {
            // Ranges 0-40000 and 46000-60000 become 0-60000, since the gap of 6000 is within 8000.
            // Somebody else's speech in the gap keeps them apart, however short it is.
            if (!stretches.empty() && range.start - stretches.back().end <= bridgedPause &&
                !othersSpeakIn(label, {stretches.back().end, range.start}, segments))
                stretches.back().end = range.end;
            else
                stretches.push_back(range);
        }
        for (const auto& stretch : stretches) {
            // Measured after bridging, so the pauses inside count towards the second.
            if (stretch.size() < shortestStretch)
                continue;
            // A stretch of 0-200000 gives 0-160000 and 80000-200000. Stopping at the first chunk
            // that reaches the end avoids a further one lying wholly inside it. A second or later
            // chunk is longer than 5 s, because the one before it fell short of the end.
            for (auto start = stretch.start;; start += chunkStep) {
                const auto end = std::min(start + chunkFrames, stretch.end);
                chunks.push_back({label, start, end});
                if (end == stretch.end)
                    break;
            }
        }
    }
    return chunks;
}

} // namespace orvane::SpeakerRules
