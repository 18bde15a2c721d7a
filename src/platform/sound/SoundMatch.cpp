/*
 * Slides one track along the other a frame at a time, rates each offset by normalised correlation,
 * so that loudness does not matter, and picks among the peaks that rate about as well as the best.
 */
#include "platform/sound/SoundMatch.h"

#include <cmath>
#include <vector>

namespace orvane {

namespace {

// Below this level, about -70 dBFS, there is nothing to match.
constexpr double quietest = 3e-4;
// Where the same sound is held beside another as loud, the two still match this well.
constexpr double leastMatch = 0.5;
// Offsets that match this nearly as well as the best are as good.
constexpr double asGood = 0.02;

double energyOf(std::span<const float> samples) {
    double sum = 0;
    for (const float sample : samples)
        sum += static_cast<double>(sample) * sample;
    return sum;
}

} // namespace

std::optional<std::int64_t> offsetOfSameSound(std::span<const float> earlier, std::span<const float> later,
                                              int channels, std::int64_t most) {
    const auto length = std::ssize(earlier);
    const auto span = 2 * most + 1;
    // Lengths count samples but `most` counts frames: 100 stereo frames with `most` 10 need 200
    // and 240 samples, and give 21 offsets.
    if (length == 0 || std::ssize(later) != length + 2 * most * channels)
        return std::nullopt;
    const auto ofEarlier = energyOf(earlier);
    if (ofEarlier < quietest * quietest * static_cast<double>(length))
        return std::nullopt;
    // How well each offset matches, from -most to most.
    std::vector<double> matches(static_cast<std::size_t>(span));
    auto ofLater = energyOf(later.first(static_cast<std::size_t>(length)));
    for (std::int64_t shift = 0; shift < span; ++shift) {
        const auto at = shift * channels;
        if (shift > 0)
            for (int channel = 0; channel < channels; ++channel) {
                // The energy is carried along rather than summed anew: at shift 1, with 200 stereo
                // samples, samples 0 and 1 leave and 200 and 201 come.
                const double gone = later[static_cast<std::size_t>(at - channels + channel)];
                const double come = later[static_cast<std::size_t>(at + length - channels + channel)];
                ofLater += come * come - gone * gone;
            }
        double both = 0;
        for (std::int64_t sample = 0; sample < length; ++sample)
            both += static_cast<double>(earlier[static_cast<std::size_t>(sample)]) *
                    later[static_cast<std::size_t>(at + sample)];
        // A window too quiet rates 0, which also keeps the root from a zero or a sum rounded below
        // it.
        const bool heard = ofLater >= quietest * quietest * static_cast<double>(length);
        matches[static_cast<std::size_t>(shift)] = heard ? both / std::sqrt(ofEarlier * ofLater) : 0;
    }
    double best = 0;
    for (const double match : matches)
        best = std::max(best, match);
    if (best < leastMatch)
        return std::nullopt;
    std::optional<std::int64_t> nearest;
    for (std::int64_t shift = 0; shift < span; ++shift) {
        const auto match = matches[static_cast<std::size_t>(shift)];
        // Without the test for a peak, the slope beside the best offset would win wherever it lies
        // nearer to none.
        const bool isPeak = (shift == 0 || match >= matches[static_cast<std::size_t>(shift - 1)]) &&
                            (shift + 1 == span || match >= matches[static_cast<std::size_t>(shift + 1)]);
        // Peaks of 0.98 at 12 and 0.97 at -3 give -3. Of two equally near, the negative one stays,
        // as it comes first.
        if (isPeak && match >= best - asGood && (!nearest || std::abs(shift - most) < std::abs(*nearest)))
            nearest = shift - most;
    }
    return nearest;
}

} // namespace orvane
