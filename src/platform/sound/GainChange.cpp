#include "platform/sound/GainChange.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace orvane {

namespace {

constexpr int channels = 2;
// Within a stretch, and from one to the next, a steady sound moves this little in level.
constexpr double steadyDecibels = 1.5;
// A smaller change of level cannot be told from how a sound moves by itself, and costs little where it is misplaced.
constexpr double leastStepDecibels = 3;
// Below this a sample is silent, as the monitor of an output on which nothing plays is.
constexpr float silentSample = 1e-4f;
constexpr double silentSquare = double{silentSample} * silentSample;
// Silence lasts this long at least, where a sound that goes on only crosses zero.
constexpr double silenceSeconds = 0.001;

std::int64_t framesOf(double seconds, int sampleRate) {
    return static_cast<std::int64_t>(std::lround(seconds * sampleRate));
}

// What was heard in each channel up to each frame, squared, so that any stretch's level is found at once.
class Energies {
public:
    explicit Energies(std::span<const float> heard) : sums_(heard.size() / channels + 1) {
        for (std::size_t frame = 0; frame + 1 < sums_.size(); ++frame)
            for (std::size_t channel = 0; channel < channels; ++channel) {
                const double sample = heard[frame * channels + channel];
                sums_[frame + 1][channel] = sums_[frame][channel] + sample * sample;
            }
    }

    std::int64_t frames() const { return std::ssize(sums_) - 1; }
    // The mean square of frames `from` until `until`, in all channels or brought back by `gain` in each.
    double level(std::int64_t from, std::int64_t until, const std::array<float, 2>& gain = {1, 1}) const {
        double sum = 0;
        for (std::size_t channel = 0; channel < channels; ++channel)
            sum += (sums_[static_cast<std::size_t>(until)][channel] - sums_[static_cast<std::size_t>(from)][channel]) /
                   (double{gain[channel]} * gain[channel]);
        return sum / static_cast<double>((until - from) * channels);
    }

private:
    std::vector<std::array<double, channels>> sums_;
};

double decibels(double square) {
    return 10 * std::log10(square);
}

// What the change does to the level of a sound that plays alike in both channels.
double stepOf(const std::array<float, 2>& before, const std::array<float, 2>& after) {
    const auto power = [](const std::array<float, 2>& gain) {
        return double{gain[0]} * gain[0] + double{gain[1]} * gain[1];
    };
    return decibels(power(after) / power(before));
}

// Of the frames from `from` until `until`, relative to the first heard, the one at which the level brought back by the
// gain before and after it is steady across it, as nowhere else: the step that the change made.
std::optional<std::int64_t> stepIn(const Energies& energies, std::int64_t from, std::int64_t until, int sampleRate,
                                   const std::array<float, 2>& before, const std::array<float, 2>& after) {
    if (std::abs(stepOf(before, after)) < leastStepDecibels)
        return std::nullopt;
    // Two stretches on each side, a few periods of a voice each.
    const auto side = framesOf(std::chrono::duration<double>(gainChangeMargin).count() / 2, sampleRate);
    std::optional<std::int64_t> step;
    double closest = std::numeric_limits<double>::max();
    for (auto frame = std::max(from, 2 * side); frame <= std::min(until, energies.frames() - 2 * side); ++frame) {
        const std::array raw{energies.level(frame - 2 * side, frame - side), energies.level(frame - side, frame),
                             energies.level(frame, frame + side), energies.level(frame + side, frame + 2 * side)};
        if (std::ranges::min(raw) <= silentSquare)
            continue;
        const std::array levels{decibels(energies.level(frame - 2 * side, frame - side, before)),
                                decibels(energies.level(frame - side, frame, before)),
                                decibels(energies.level(frame, frame + side, after)),
                                decibels(energies.level(frame + side, frame + 2 * side, after))};
        const auto [least, most] = std::ranges::minmax(levels);
        const auto across = std::abs(levels[1] - levels[2]);
        if (most - least <= steadyDecibels && across < closest) {
            closest = across;
            step = frame;
        }
    }
    return step;
}

struct Silence {
    std::int64_t from = 0;
    std::int64_t until = 0;
};

// The stretches from `from` until `until` in which the monitor heard nothing.
std::vector<Silence> silencesIn(std::span<const float> heard, std::int64_t from, std::int64_t until, int sampleRate) {
    const auto least = framesOf(silenceSeconds, sampleRate);
    std::vector<Silence> silences;
    std::optional<std::int64_t> since;
    for (auto frame = from; frame <= until; ++frame) {
        const bool silent = frame < until &&
                            std::abs(heard[static_cast<std::size_t>(frame * channels)]) <= silentSample &&
                            std::abs(heard[static_cast<std::size_t>(frame * channels + 1)]) <= silentSample;
        if (silent && !since)
            since = frame;
        if (!silent && since) {
            if (frame - *since >= least)
                silences.push_back({*since, frame});
            since.reset();
        }
    }
    return silences;
}

// Of the silences, the one nearest `frame`.
std::optional<Silence> nearest(const std::vector<Silence>& silences, std::int64_t frame) {
    const auto distance = [&](const Silence& silence) {
        return frame < silence.from ? silence.from - frame : std::max<std::int64_t>(frame - (silence.until - 1), 0);
    };
    const auto found = std::ranges::min_element(silences, {}, distance);
    return found == silences.end() ? std::nullopt : std::optional(*found);
}

} // namespace

std::int64_t placeGainChange(std::span<const float> heard, std::int64_t first, int sampleRate,
                             const GainChange& change) {
    const auto told = std::clamp(change.told, change.from, change.until);
    const Energies energies(heard);
    const auto from = std::clamp<std::int64_t>(change.from - first, 0, energies.frames());
    const auto until = std::clamp<std::int64_t>(change.until - first, 0, energies.frames());
    if (from >= until)
        return told;
    if (change.before && change.after)
        if (const auto step = stepIn(energies, from, until, sampleRate, *change.before, *change.after))
            return first + *step;
    const auto silence = nearest(silencesIn(heard, from, until, sampleRate), told - first);
    if (!silence)
        return told;
    // A silence that the monitor heard all through the time tells nothing of where it began or ended.
    if (!change.before)
        return silence->until < until ? first + silence->until : told;
    if (!change.after)
        return silence->from > from ? first + silence->from : told;
    return std::clamp(told, first + silence->from, first + silence->until);
}

} // namespace orvane
