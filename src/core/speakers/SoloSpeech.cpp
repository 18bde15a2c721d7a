/*
 * Decides where, and whether, one speaker talks alone. One half works on a window's labelled
 * segments and sweeps over their edges to find the clean ranges. The other half works on finished
 * turns: times in seconds become frames, and soleSpeaker() then looks for a second speaker and for
 * too much silence. The callers differ only in the pause they allow and in whether the clock has
 * to be trusted.
 */
#include "core/speakers/SoloSpeech.h"

#include <algorithm>
#include <cmath>

namespace orvane::SpeakerRules {

namespace {

constexpr std::int64_t toleratedPause = 6400;

std::optional<Uuid> speakerBetween(std::optional<double> start, std::optional<double> end,
                                   std::span<const SpeakerTurn> turns, std::int64_t longestPause) {
    constexpr double rate = SpeakerLimits::sampleRate;
    // Written as a negated condition so that NaN fails too. The upper bound keeps the conversion
    // to a 64-bit integer defined.
    if (!start || !end || !(*start >= 0 && *start < *end && *end * rate < 0x1p63))
        return std::nullopt;
    // Rounded outwards, so that every frame the times touch is judged: an end at frame 32000.16
    // becomes 32001.
    return soleSpeaker({static_cast<std::int64_t>(*start * rate), static_cast<std::int64_t>(std::ceil(*end * rate))},
                       turns, longestPause);
}

} // namespace

std::vector<FrameRange> cleanSpeechRanges(std::string_view label, std::span<const SpeakerSegment> segments) {
    if (segments.size() > SpeakerLimits::maximumWindowResults)
        return {};
    // At each edge, the change in how many segments of this label, and of the others, are open.
    std::map<std::int64_t, std::pair<int, int>> changes;
    for (const auto& segment : segments) {
        // One bad segment voids the whole answer, rather than being skipped, since it could hide
        // another speaker.
        if (segment.startFrame < 0 || segment.startFrame >= segment.endFrame ||
            segment.endFrame > SpeakerLimits::windowFrames)
            return {};
        const auto count = segment.label == label ? &std::pair<int, int>::first : &std::pair<int, int>::second;
        ++(changes[segment.startFrame].*count);
        --(changes[segment.endFrame].*count);
    }

    std::vector<FrameRange> ranges;
    int own = 0;
    int others = 0;
    for (const auto& [frame, change] : changes) {
        // Taken before the edge is applied, so it tells whether the stretch up to this frame was
        // clean. A new range starts empty and grows at each following edge. With the label in
        // 0-100 and another in 60-80, the result is 0-60 and 80-100.
        const bool wasClean = own > 0 && others == 0;
        own += change.first;
        others += change.second;
        if (wasClean)
            ranges.back().end = frame;
        else if (own > 0 && others == 0)
            ranges.push_back({frame, frame});
    }
    return ranges;
}

// Zero stands both for no solo speech and for segments that cannot be judged.
std::int64_t cleanSpeechFrames(std::string_view label, std::span<const SpeakerSegment> segments) {
    std::int64_t frames = 0;
    for (const auto& range : cleanSpeechRanges(label, segments))
        frames += range.size();
    return frames;
}

std::optional<Uuid> transcriptSpeaker(std::optional<double> start, std::optional<double> end,
                                      std::span<const SpeakerTurn> turns) {
    return speakerBetween(start, end, turns, toleratedPause);
}

std::optional<Uuid> mappedSpeaker(std::optional<double> start, std::optional<double> end, bool clockTrusted,
                                  std::span<const SpeakerTurn> turns) {
    return clockTrusted ? speakerBetween(start, end, turns, 0) : std::nullopt;
}

std::optional<Uuid> soleSpeaker(FrameRange frames, std::span<const SpeakerTurn> turns, std::int64_t longestPause) {
    if (turns.size() > SpeakerLimits::maximumSegments)
        return std::nullopt;
    std::optional<Uuid> speaker;
    // The empty range at the end makes silence after the last turn count as a pause like any
    // other.
    std::vector<FrameRange> speech{{frames.end, frames.end}};
    for (const auto& turn : turns)
        if (turn.startFrame < frames.end && frames.start < turn.endFrame) {
            // Any overlap with a second speaker, even by one frame, gives nobody.
            if (speaker.value_or(turn.speakerID) != turn.speakerID)
                return std::nullopt;
            speaker = turn.speakerID;
            speech.push_back({turn.startFrame, turn.endFrame});
        }

    std::ranges::sort(speech, {}, &FrameRange::start);
    std::int64_t cursor = frames.start;
    std::int64_t silence = 0;
    for (const auto& range : speech) {
        // Turns may overlap or lie within each other, hence the zero here and the max() for the
        // cursor, which must not move back.
        const auto pause = std::max<std::int64_t>(range.start - cursor, 0);
        if (pause > longestPause)
            return std::nullopt;
        silence += pause;
        cursor = std::max(cursor, range.end);
    }
    // In 32000 frames up to 6400 may be silent. Two pauses of 4000 each pass the limit for a
    // single pause of 6400, but their sum of 8000 does not pass this one.
    return silence <= frames.size() / 5 ? speaker : std::nullopt;
}

} // namespace orvane::SpeakerRules
