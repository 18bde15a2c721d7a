/*
 * Cuts a recording into windows, recognizes them one after another and turns each answer into
 * phrases timed from the first sample. The kind of model, fixed at construction, decides how the
 * windows are cut, how the audio is prepared and how the text is cleaned. Recognizers give times
 * relative to their window, so the window's start is added before phrases are collected. A window
 * on which the model loops is tried once more as two halves.
 */
#include "local/speech/OfflineDecoder.h"

#include "base/Text.h"
#include "core/post/PostTranscriptionError.h"

#include <cmath>

namespace orvane {

namespace {

using Kind = OfflineRecognizer::Kind;
using MeetingSegmentation::Window;

constexpr std::size_t shortestWindow = 6400;
constexpr std::size_t qwenTail = 3200;
constexpr std::int64_t shortestHalvedWindow = 32'000;

// Streaming models are refused here, before the constructor verifies or loads anything.
Kind kindOf(XASRModel model) {
    require(!supportsStreaming(model), PostTranscriptionError::invalidInput);
    if (model == XASRModel::offline)
        return Kind::transducer;
    return model == XASRModel::fireRed ? Kind::fireRed : Kind::qwen3;
}

double seconds(std::int64_t samples) {
    return static_cast<double>(samples) / speechSampleRate;
}

// Scales the loudest sample to 0.85 and leaves 3200 zero samples of silence at the end. A peak of
// 0.1 gives a gain of 8.5; a peak of 0.01 would give 85 and is held at 24. The floor keeps a
// silent window from dividing by zero.
std::vector<float> amplified(std::span<const float> window) {
    constexpr float targetPeak = 0.85f, floorPeak = 0.001f, maximumGain = 24;
    float peak = floorPeak;
    for (const float sample : window)
        peak = std::max(peak, std::abs(sample));
    const float gain = std::min(targetPeak / peak, maximumGain);
    std::vector<float> louder(window.size() + qwenTail);
    std::ranges::transform(window, louder.begin(), [gain](float sample) { return sample * gain; });
    return louder;
}

std::vector<TimedPhrase> phrasesOf(const Recognition& heard, Window window, std::span<const double> switches) {
    const double start = seconds(window.begin), end = seconds(window.end);
    if (heard.text.empty())
        return {};
    if (heard.times.size() >= 2) {
        std::vector<double> times;
        for (const double time : heard.times)
            times.push_back(std::min(start + time, end));
        if (auto phrases = TimedPhrase::split(heard.text, heard.tokens, times, switches))
            return std::move(*phrases);
        // When no split is possible, the first and last times still serve if they rise and lie
        // inside the window. In a window from 10 to 20 seconds, times 0.5 to 9 give 10.5 to 19,
        // but a last time of 11 falls back to the whole window.
        const double first = heard.times.front(), last = heard.times.back();
        if (first >= 0 && first < last && start + last <= end)
            return {{heard.text, start + first, start + last}};
    }
    return {{heard.text, start, end}};
}

} // namespace

// `kind_` must stay declared before `recognizer_`, which is built from it.
OfflineDecoder::OfflineDecoder(const SpeechModels& models, XASRModel model, std::string_view locale,
                               const std::stop_token& stop)
    : kind_(kindOf(model)),
      chinese_(locale.starts_with("zh")),
      recognizer_(kind_, models.store.verified(models.catalogue[model], stop)) {}

std::vector<TimedPhrase> OfflineDecoder::decode(std::span<const float> samples, std::span<const std::int64_t> switches,
                                                const std::function<void(std::int64_t)>& progress,
                                                const std::stop_token& stop) {
    std::vector<double> switchTimes;
    std::ranges::transform(switches, std::back_inserter(switchTimes), seconds);
    std::vector<TimedPhrase> phrases;
    // False, with nothing kept, when the model talks in a loop.
    const auto decodeWindow = [&](Window window) {
        throwIfCancelled(stop);
        const Recognition heard = recognize({samples.begin() + window.begin, samples.begin() + window.end});
        // The test comes before any phrase is stored, so a retry in halves cannot leave the text
        // twice.
        if (kind_ == Kind::qwen3 && MeetingSegmentation::isLoop(heard.text))
            return false;
        std::ranges::move(phrasesOf(heard, window, switchTimes), std::back_inserter(phrases));
        progress(window.end);
        return true;
    };
    for (const Window window : kind_ == Kind::transducer ? MeetingSegmentation::contextWindows(samples)
                                                         : MeetingSegmentation::windows(samples, switches)) {
        if (decodeWindow(window))
            continue;
        const std::int64_t length = window.end - window.begin, middle = window.begin + length / 2;
        // A half that loops again is not cut further and fails the whole call. A window of 32,000
        // samples may become two of 16,000, while one of 31,999 fails at once.
        require(length >= shortestHalvedWindow && decodeWindow({window.begin, middle}) &&
                    decodeWindow({middle, window.end}),
                PostTranscriptionError::invalidResponse);
    }
    // Reports the full length wherever the last window ended, and also when there was no window.
    progress(std::ssize(samples));
    return phrases;
}

Recognition OfflineDecoder::recognize(std::span<const float> window) {
    Recognition heard;
    if (kind_ == Kind::qwen3) {
        heard =
            recognizer_.recognize(amplified(window), chinese_ ? std::optional<std::string>("Chinese") : std::nullopt);
    } else if (window.size() < shortestWindow) {
        // Short windows are filled up with silence: 5000 samples get 1400 zeros behind them.
        std::vector<float> padded(shortestWindow);
        std::ranges::copy(window, padded.begin());
        heard = recognizer_.recognize(padded);
    } else {
        heard = recognizer_.recognize(window);
    }
    // The marker goes before the trim, so that spaces it leaves at either end go too.
    if (kind_ == Kind::fireRed)
        heard.text = text::replaceAll(heard.text, "<sil>", "");
    heard.text = text::repairUtf8(text::trim(heard.text));
    return heard;
}

} // namespace orvane
