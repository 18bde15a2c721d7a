/*
 * Finds places to cut in two ways: changes() and interruptions() read them off the speaker turns,
 * while windows() and contextWindows() look for quiet in the samples. windows() measures the chunk
 * once in Energies, then alternates cut(), which picks the next end, with trimmed(), which drops
 * the silence. It takes and returns samples, but Energies works in frames of 320 samples. isLoop()
 * stands apart and looks at text alone.
 */
#include "core/speech/MeetingSegmentation.h"

#include "base/Text.h"

#include <algorithm>
#include <numeric>

namespace orvane::MeetingSegmentation {

namespace {

// These three count samples at 16 kHz: 1 s, 0.5 s and 0.64 s.
constexpr std::int64_t longestChangeGap = 16'000;
constexpr std::int64_t shortestChangingTurn = 8000;
constexpr std::int64_t shortestInterruption = 10'240;

// Speech windows are reckoned in frames of 20 ms.
constexpr std::int64_t frameSamples = 320;
constexpr std::int64_t longestWindow = 375;
constexpr std::int64_t earliestSwitch = 32;
constexpr std::int64_t shortestTail = 30;
constexpr std::int64_t shortestQuietRun = 10;
constexpr std::int64_t earliestPause = 130;
constexpr std::int64_t shortestPause = 18;
constexpr std::int64_t earliestShortPause = 150;
constexpr std::int64_t earliestForcedCut = 200;
constexpr std::int64_t shortestForcedTail = 40;
constexpr std::int64_t margin = 9;

// Samples again: at most 26 s, cut between 14 s and 24 s, measured in blocks of 0.1 s.
constexpr std::int64_t longestContext = 416'000;
constexpr std::int64_t earliestContextCut = 224'000;
constexpr std::int64_t latestContextCut = 384'000;
constexpr std::int64_t contextBlock = 1600;

std::int64_t length(const SpeakerTurn& turn) {
    return turn.endFrame - turn.startFrame;
}

std::int64_t length(const Window& window) {
    return window.end - window.begin;
}

std::int64_t middle(const Window& window) {
    return window.begin + length(window) / 2;
}

// Keeps turns that overlap the chunk even partly; one that ends exactly at `offset` is out. Both
// callers rely on the order by start.
std::vector<SpeakerTurn> turnsWithin(std::span<const SpeakerTurn> turns, std::int64_t offset, std::int64_t frames) {
    std::vector<SpeakerTurn> kept;
    std::ranges::copy_if(turns, std::back_inserter(kept), [&](const SpeakerTurn& turn) {
        return offset < turn.endFrame && turn.startFrame < offset + frames;
    });
    std::ranges::stable_sort(kept, {}, &SpeakerTurn::startFrame);
    return kept;
}

// The last block may be short, so the sum is divided by the samples really there. `begin` must lie
// inside `samples`, or that number is 0.
float meanSquare(std::span<const float> samples, std::int64_t begin, std::int64_t count) {
    const auto first = samples.begin() + begin, last = first + std::min(count, std::ssize(samples) - begin);
    return std::inner_product(first, last, first, 0.0f) / static_cast<float>(last - first);
}

// The loudness of a chunk that is not empty, frame by frame.
class Energies {
public:
    explicit Energies(std::span<const float> samples) {
        for (std::int64_t begin = 0; begin < std::ssize(samples); begin += frameSamples)
            values_.push_back(meanSquare(samples, begin, frameSamples));
        auto sorted = values_;
        std::ranges::sort(sorted);
        // With 50 frames these are the sorted values 5 and 45, so a few extreme frames do not set
        // the thresholds.
        const float quiet = sorted[sorted.size() / 10], loud = sorted[9 * sorted.size() / 10];
        // For quiet 0.001 and loud 0.1, `low_` is 0.0015 and the threshold for quiet runs 0.003.
        // The latter is never below `low_`.
        low_ = std::max(std::min(0.12f * loud, 1.5f * quiet), 1e-10f);
        findQuietRuns(std::max(low_, std::min(0.18f * loud, 3 * quiet)));
    }

    std::int64_t count() const { return std::ssize(values_); }

    // Where the window that begins at `start` ends. `switches` are frames, in order.
    std::int64_t cut(std::int64_t start, std::span<const std::int64_t> switches) const {
        // The choices below go from best to last resort, and the first that fits wins. Each lies
        // beyond `start`, which windows() needs in order to end.
        const std::int64_t limit = std::min(count(), start + longestWindow);
        for (const std::int64_t frame : switches)
            if (start + earliestSwitch <= frame && frame <= limit && count() - frame >= shortestTail)
                return frame;
        // Takes the first long pause, not the longest. This comes before the test for the chunk's
        // end, so even a remainder that would fit into one window is split at such a pause.
        for (const Window& run : quietRuns_)
            if (run.begin >= start + earliestPause && length(run) >= shortestPause && middle(run) <= limit &&
                run.end < count() - shortestTail)
                return middle(run);
        if (limit == count())
            return limit;
        Window longest;
        // Shorter runs, from 10 frames, count here too, but they must end within the limit. Of
        // equally long ones the first wins.
        for (const Window& run : quietRuns_)
            if (run.begin >= start + earliestShortPause && run.end <= limit && length(run) > length(longest))
                longest = run;
        if (length(longest) > 0)
            return middle(longest);
        // With `start` 0 and 400 frames, `limit` is 375 and the search covers frames 200 to 360.
        return quietestPoint(start + earliestForcedCut, std::min(count() - shortestForcedTail, limit - 2));
    }

    // What is heard in `frames`, with a margin.
    std::optional<Window> trimmed(Window frames) const {
        Window heard = frames;
        while (length(heard) > 0 && at(heard.begin) <= low_)
            ++heard.begin;
        while (length(heard) > 0 && at(heard.end - 1) <= low_)
            --heard.end;
        if (length(heard) == 0)
            return std::nullopt;
        // The margin of 180 ms stays within the given frames, so neighbouring windows never
        // overlap.
        return Window{std::max(heard.begin - margin, frames.begin), std::min(heard.end + margin, frames.end)};
    }

private:
    float at(std::int64_t frame) const { return values_[static_cast<std::size_t>(frame)]; }

    void findQuietRuns(float threshold) {
        std::int64_t begin = 0;
        // Goes one step past the last frame so that a run reaching the end is closed as well. If
        // frames 5 to 16 are quiet and 17 is loud, the run is {5, 17}.
        for (std::int64_t frame = 0; frame <= count(); ++frame) {
            if (frame < count() && at(frame) <= threshold)
                continue;
            if (frame - begin >= shortestQuietRun)
                quietRuns_.push_back({begin, frame});
            begin = frame + 1;
        }
    }

    std::int64_t quietestPoint(std::int64_t first, std::int64_t last) const {
        const auto around = [this](std::int64_t frame) {
            // Two frames on either side of a cut just before `frame`; the caller's range must
            // leave room for them.
            return at(frame - 2) + at(frame - 1) + at(frame) + at(frame + 1);
        };
        std::int64_t best = first;
        for (std::int64_t frame = first; frame <= last; ++frame)
            if (around(frame) < around(best))
                best = frame;
        return best;
    }

    std::vector<float> values_;
    float low_ = 0;
    std::vector<Window> quietRuns_;
};

// Needs more than `longestContext` samples from `begin`, so that every block lies inside. Of
// equally quiet blocks the latest wins, which makes the window longer. The cut falls in the
// block's middle, at most 383,200 samples after `begin`.
std::int64_t contextCut(std::span<const float> samples, std::int64_t begin) {
    std::int64_t best = begin + earliestContextCut;
    float lowest = meanSquare(samples, best, contextBlock);
    for (std::int64_t block = best + contextBlock; block < begin + latestContextCut; block += contextBlock) {
        if (const float energy = meanSquare(samples, block, contextBlock); energy <= lowest) {
            lowest = energy;
            best = block;
        }
    }
    return best + contextBlock / 2;
}

} // namespace

std::vector<std::int64_t> changes(std::span<const SpeakerTurn> turns, std::int64_t offset, std::int64_t frames) {
    const auto kept = turnsWithin(turns, offset, frames);
    std::vector<std::int64_t> positions;
    // The latest end of the turns before `before`. If one of them outlasts `before`, somebody is
    // still speaking and the gap is no clean switch.
    std::int64_t reach = 0;
    for (std::size_t index = 1; index < kept.size(); ++index) {
        const SpeakerTurn &before = kept[index - 1], &after = kept[index];
        // Turns of 0 to 16,000 and 24,000 to 40,000 by two speakers have a gap of 8,000, so with
        // `offset` 0 the change is at 20,000.
        const std::int64_t gap = after.startFrame - before.endFrame;
        if (before.speakerID != after.speakerID && before.endFrame >= reach && gap >= 0 && gap <= longestChangeGap &&
            std::min(length(before), length(after)) >= shortestChangingTurn)
            positions.push_back(before.endFrame + gap / 2 - offset);
        reach = std::max(reach, before.endFrame);
    }
    return positions;
}

std::vector<std::int64_t> interruptions(std::span<const SpeakerTurn> turns, std::int64_t offset, std::int64_t frames) {
    std::vector<std::int64_t> positions;
    std::optional<SpeakerTurn> enclosing;
    for (const SpeakerTurn& turn : turnsWithin(turns, offset, frames)) {
        // Turns come by start, so one that ends no later than `enclosing` lies within it. Adding
        // 319 to its end makes the division in windows() round up: an end at 12,000 becomes frame
        // 38, not 37. The positions may come out unordered.
        if (!enclosing || enclosing->endFrame < turn.endFrame)
            enclosing = turn;
        else if (turn.speakerID != enclosing->speakerID && length(turn) >= shortestInterruption &&
                 turn.startFrame >= offset && turn.endFrame <= offset + frames)
            positions.insert(positions.end(), {turn.startFrame - offset, turn.endFrame - offset + frameSamples - 1});
    }
    return positions;
}

std::vector<Window> windows(std::span<const float> samples, std::span<const std::int64_t> switches) {
    if (samples.empty())
        return {};
    const Energies energies(samples);
    std::vector<std::int64_t> switchFrames;
    for (const std::int64_t position : switches)
        switchFrames.push_back(position / frameSamples);
    // cut() takes the first switch that fits, so they must be in order.
    std::ranges::sort(switchFrames);

    std::vector<Window> found;
    for (std::int64_t start = 0; start < energies.count();) {
        const std::int64_t end = energies.cut(start, switchFrames);
        if (const auto heard = energies.trimmed({start, end}))
            found.push_back({heard->begin * frameSamples, std::min(heard->end * frameSamples, std::ssize(samples))});
        // Continues from the cut, not from the trimmed end, so that each frame is looked at once.
        start = end;
    }
    return found;
}

std::vector<Window> contextWindows(std::span<const float> samples) {
    std::vector<Window> found;
    const std::int64_t total = std::ssize(samples);
    // `begin` moves on to the end just added; without samples the body never runs and back() is
    // not reached.
    for (std::int64_t begin = 0; begin < total; begin = found.back().end)
        found.push_back({begin, total - begin <= longestContext ? total : contextCut(samples, begin)});
    return found;
}

bool isLoop(std::string_view text) {
    constexpr std::ptrdiff_t shortestLoop = 36, repeats = 6, longestPeriod = 20;
    const auto tail = text::characters(text::suffix(text, 128));
    if (std::ssize(tail) < shortestLoop)
        return false;
    // Text with a period repeats itself when shifted by it, so the stretch is compared with itself
    // one period later. A period of 2 must hold for 36 characters, one of 8 for 48. The bound on
    // `period` keeps `loop` inside `tail`.
    for (std::ptrdiff_t period = 1; period <= std::min(std::ssize(tail) / repeats, longestPeriod); ++period) {
        const auto loop = tail.end() - std::max(repeats * period, shortestLoop);
        if (std::equal(loop + period, tail.end(), loop))
            return true;
    }
    return false;
}

} // namespace orvane::MeetingSegmentation
