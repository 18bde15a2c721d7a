#include "platform/sound/OthersOnOutputs.h"

#include "base/Error.h"
#include "base/Log.h"
#include "platform/sound/ClockedTrack.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane {

namespace {

// What is kept of each stream: more than a playback's first audio comes after its news, unless a stop holds it up.
constexpr Duration kept = 3s;
// By how much the arrival of a stream's newest audio may place a frame wrongly: a fragment and the thread's delay,
// which a busy machine makes over 30 ms.
constexpr Duration placement = 60ms;
// The monitor is fitted to the others over this much before the followed playback may have begun.
constexpr Duration fitTime = 25ms;
// A playback's stream is found in the monitor to within this.
constexpr Duration matchWidth = 5ms;
// A change of the output's volume this long before a playback may have begun would leave the monitor brought back
// wrongly.
constexpr Duration steadyTime = 200ms;

float squared(float value) {
    return value * value;
}

double rootMeanSquare(std::span<const float> samples) {
    double sum = 0;
    for (const float sample : samples)
        sum += squared(sample);
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Where `pattern` lies in `samples`, among the first `places` frames: the one stretch of places, no wider than
// `widest`, where it matches to within `tolerance`, as a root mean square, and there the place where it matches best.
// A sound that repeats itself exactly, as a pure tone does, matches at each of its periods, and tells no place; one as
// smooth as a slow ramp matches its neighbours nearly as well as the place itself.
std::optional<std::int64_t> onlyMatch(std::span<const float> samples, std::span<const float> pattern,
                                      std::int64_t places, int channels, double tolerance, std::int64_t widest) {
    const auto most = tolerance * tolerance * static_cast<double>(pattern.size());
    std::optional<std::pair<std::int64_t, double>> best;
    std::optional<std::int64_t> firstMatch;
    std::int64_t lastMatch = 0;
    std::int64_t matches = 0;
    for (std::int64_t place = 0; place < places; ++place) {
        double error = 0;
        const auto* at = samples.data() + place * channels;
        for (std::size_t sample = 0; sample < pattern.size() && error <= most; ++sample)
            error += squared(at[sample] - pattern[sample]);
        if (error > most)
            continue;
        firstMatch = firstMatch.value_or(place);
        lastMatch = place;
        ++matches;
        if (!best || error < best->second)
            best = {{place, error}};
    }
    if (!best || lastMatch - *firstMatch + 1 != matches || matches > widest)
        return std::nullopt;
    return best->first;
}

} // namespace

OthersOnOutputs::OthersOnOutputs(std::shared_ptr<SoundServer> server, AudioFormat format)
    : server_(std::move(server)), format_(format) {}

void OthersOnOutputs::noteOutputs(std::vector<Output> outputs) {
    outputs_ = std::move(outputs);
    for (auto& [index, on] : on_)
        if (const auto output = std::ranges::find(outputs_, index, &Output::index); output != outputs_.end())
            on.output = *output;
}

void OthersOnOutputs::hear(const Playback& playback, std::unique_ptr<RecordStream> stream) {
    if (!playback.output || hears(playback.index))
        return;
    auto on = on_.find(*playback.output);
    if (on == on_.end()) {
        const auto output = std::ranges::find(outputs_, *playback.output, &Output::index);
        if (output == outputs_.end())
            return;
        on = on_.emplace(output->index, OnOutput{*output, {}, systemClock()->now(), {}}).first;
    }
    // Without them, what a beginning played unheard is counted as the server's timing tells.
    try {
        if (!on->second.monitor.stream && !on->second.monitor.endedAt)
            on->second.monitor.stream = std::make_unique<RecordStream>(server_, on->second.output, format_);
        if (!stream)
            stream = std::make_unique<RecordStream>(server_, playback, format_);
        auto& other = on->second.others[playback.index];
        other.openedAt = stream->openedAt();
        other.stream = std::move(stream);
    } catch (const Error<SoundError>& error) {
        logWarning("sound", "another program's playback could not be heard beside its output: {}", error.detail());
    }
}

bool OthersOnOutputs::hears(std::uint32_t playback) const {
    return std::ranges::any_of(on_, [&](const auto& on) { return on.second.others.contains(playback); });
}

void OthersOnOutputs::forget(std::uint32_t output) {
    on_.erase(output);
}

void OthersOnOutputs::poll(Instant now) {
    for (auto& [index, on] : on_) {
        read(on.monitor, now);
        for (auto& [playback, other] : on.others)
            read(other, now);
        std::erase_if(on.others,
                      [&](const auto& other) { return other.second.endedAt && now - *other.second.endedAt > kept; });
    }
    std::erase_if(on_, [](const auto& on) { return on.second.monitor.endedAt.has_value(); });
}

void OthersOnOutputs::read(Heard& heard, Instant now) {
    if (!heard.stream)
        return;
    heard.stream->takeArrived();
    const bool ended = heard.stream->hasEnded();
    if (ended)
        heard.stream->stopWaiting();
    for (auto block = heard.stream->read(); !block.samples.empty(); block = heard.stream->read()) {
        heard.recent.insert(heard.recent.end(), block.samples.begin(), block.samples.end());
        heard.end += std::ssize(block.samples) / format_.channels;
        heard.arrival = block.arrival;
        heard.hasArrived = true;
    }
    const auto most = static_cast<std::size_t>(framesIn(kept, format_.sampleRate) * format_.channels);
    if (heard.recent.size() > most)
        heard.recent.erase(heard.recent.begin(), heard.recent.end() - static_cast<std::ptrdiff_t>(most));
    if (ended) {
        heard.endedAt = heard.stream->endedAt().value_or(now);
        heard.stream.reset();
    }
}

std::int64_t OthersOnOutputs::frameAt(const Heard& heard, Instant moment) const {
    return heard.end - framesIn(heard.arrival - moment, format_.sampleRate);
}

bool OthersOnOutputs::holds(const Heard& heard, std::int64_t from, std::int64_t until) const {
    const auto first = heard.end - std::ssize(heard.recent) / format_.channels;
    return (from >= first || first == 0) && (until <= heard.end || heard.endedAt);
}

float OthersOnOutputs::sampleOf(const Heard& heard, std::int64_t frame, int channel) const {
    const auto first = heard.end - std::ssize(heard.recent) / format_.channels;
    if (frame < first || frame >= heard.end)
        return 0;
    return heard.recent[static_cast<std::size_t>((frame - first) * format_.channels + channel)];
}

std::optional<std::int64_t> OthersOnOutputs::playedBefore(std::uint32_t output, std::span<const float> first,
                                                          Instant heardSince, Instant since, bool followed,
                                                          bool& ready) const {
    ready = true;
    const auto found = on_.find(output);
    if (followed || found == on_.end() || !found->second.output.monitorGain || found->second.openedAt > since)
        return std::nullopt;
    if (const auto changed = found->second.output.changedAt; changed && changed->until > since - steadyTime)
        return std::nullopt;
    const auto& on = found->second;
    const auto& monitor = on.monitor;
    const auto channels = format_.channels;
    const auto frames = [&](Duration duration) { return framesIn(duration, format_.sampleRate); };
    const auto matched = frames(matchTime);
    if (!monitor.hasArrived || std::ssize(first) < matched * channels)
        return std::nullopt;
    const auto slack = frames(placement);
    const auto sinceFrame = frameAt(monitor, since);
    const auto fitFrom = sinceFrame - slack - frames(fitTime);
    const auto fitUntil = sinceFrame - slack;
    const auto heardAt = frameAt(monitor, heardSince);
    const auto until = heardAt + slack + matched;
    if (monitor.end < until && !monitor.endedAt) {
        ready = false;
        return std::nullopt;
    }
    if (fitFrom < 0 || !holds(monitor, fitFrom, until))
        return std::nullopt;
    // The monitor's frames brought back by the output's volume, less the other program's that sounds there.
    const auto& gain = *on.output.monitorGain;
    const auto length = until - fitFrom;
    std::vector<float> rest(static_cast<std::size_t>(length * channels));
    for (std::int64_t frame = 0; frame < length; ++frame)
        for (int channel = 0; channel < channels; ++channel)
            rest[static_cast<std::size_t>(frame * channels + channel)] =
                sampleOf(monitor, fitFrom + frame, channel) / gain[static_cast<std::size_t>(channel % 2)];
    // The server mixes in 16 bits, rounding the monitor to half a step, which its volume brings back larger.
    const float floor = 1.0f / 32'768 / std::min(gain[0], gain[1]) + 1e-6f;
    const auto restOf = [&](std::int64_t from, std::int64_t count) {
        return std::span<const float>(rest).subspan(static_cast<std::size_t>((from - fitFrom) * channels),
                                                    static_cast<std::size_t>(count * channels));
    };
    bool sounded = false;
    for (const auto& [playback, other] : on.others) {
        // One that has given nothing for a while is paused, and one just opened may be about to sound unheard.
        if (!other.hasArrived && other.openedAt > since - steadyTime)
            return std::nullopt;
        if (!other.hasArrived)
            continue;
        const auto estimate = frameAt(monitor, other.arrival) - other.end;
        const auto from = fitFrom - estimate - slack;
        const auto to = until - estimate + slack;
        if (other.end < to && !other.endedAt) {
            ready = false;
            return std::nullopt;
        }
        if (!holds(other, from, to))
            return std::nullopt;
        std::vector<float> heard(static_cast<std::size_t>((to - from) * channels));
        for (auto frame = from; frame < to; ++frame)
            for (int channel = 0; channel < channels; ++channel)
                heard[static_cast<std::size_t>((frame - from) * channels + channel)] = sampleOf(other, frame, channel);
        if (rootMeanSquare(heard) <= floor)
            continue;
        // Two that sound at once would each be fitted beside the other, which no single place matches.
        if (std::exchange(sounded, true))
            return std::nullopt;
        const auto place =
            onlyMatch(heard, restOf(fitFrom, fitUntil - fitFrom), 2 * slack + 1, channels, floor, frames(matchWidth));
        if (!place)
            return std::nullopt;
        const auto shift = estimate + slack - *place;
        for (auto frame = fitFrom; frame < until; ++frame)
            for (int channel = 0; channel < channels; ++channel)
                rest[static_cast<std::size_t>((frame - fitFrom) * channels + channel)] -=
                    heard[static_cast<std::size_t>((frame - shift - from) * channels + channel)];
    }
    // The other accounts for all that the monitor held before the playback may have begun.
    if (rootMeanSquare(restOf(fitFrom, fitUntil - fitFrom)) > floor)
        return std::nullopt;
    const auto pattern = first.first(static_cast<std::size_t>(matched * channels));
    if (rootMeanSquare(pattern) < 10 * floor)
        return std::nullopt;
    const auto locateFrom = std::max(heardAt - slack, fitUntil);
    const auto place = onlyMatch(restOf(locateFrom, until - locateFrom), pattern, until - matched - locateFrom + 1,
                                 channels, 2 * floor, frames(matchWidth));
    if (!place)
        return std::nullopt;
    const auto located = locateFrom + *place;
    // What the monitor holds beyond the others before the stream's first audio is what the stream did not hear, from
    // the first sample beyond what rounding leaves.
    const auto before = restOf(fitUntil, located - fitUntil);
    const auto loud = std::ranges::find_if(before, [&](float sample) { return std::abs(sample) > 1.5f * floor; });
    if (loud != before.end())
        return located - fitUntil - (loud - before.begin()) / channels;
    return 0;
}

} // namespace orvane
