/*
 * Feeds audio to a streaming recognizer, steps it until it has nothing more to do and sends the
 * texts to the sink. Endpoints, holes and the end of input close an utterance; live audio also
 * gets partial texts in between. Heard and skipped frames are counted apart, because the
 * recognizer's clock stands still over a hole and its times must be shifted by what was skipped.
 */
#include "local/speech/StreamingDecoder.h"

#include "base/Error.h"
#include "base/Text.h"
#include "core/speech/TimedPhrase.h"

#include <cstring>

namespace orvane {

namespace {

// The silence that draws the last words out of a recognizer.
constexpr std::size_t tailFrames = 12'800;
constexpr double tailSeconds = static_cast<double>(tailFrames) / speechSampleRate;
// A partial version of the sentence each this many steps of the recognizer: each costs a search back over the whole
// utterance so far, which after every step would cost a fifth as much again as the recognition itself.
constexpr int stepsPerPartial = 5;

} // namespace

std::vector<float> samplesOfPcm16(std::string_view bytes) {
    // An odd last byte is dropped, so 5 bytes give 2 samples; callers must cut the stream between
    // samples. The division maps -32768 to -1.
    std::vector<float> samples(bytes.size() / sizeof(std::int16_t));
    for (std::size_t index = 0; index < samples.size(); ++index) {
        std::int16_t sample = 0;
        std::memcpy(&sample, bytes.data() + index * sizeof sample, sizeof sample);
        samples[index] = static_cast<float>(sample) / 32768;
    }
    return samples;
}

void StreamingDecoder::feed(std::string_view pcm16, const std::stop_token& stop) {
    const auto samples = samplesOfPcm16(pcm16);
    // Counted before decoding, since publishFinal measures the recognizer's times against it.
    heardFrames_ += std::ssize(samples);
    recognizer_->accept(samples);
    decode(stop);
}

void StreamingDecoder::skipTo(std::int64_t frame, const std::stop_token& stop) {
    require(frame > frames(), SpeechRuntimeError::noResult);
    throwIfCancelled(stop);
    // The open utterance is published with the old offset, before the hole is added.
    // `skippedFrames_` is a total: with 20,000 heard and 8000 skipped, going on at 30,000 makes it
    // 10,000.
    publishFinal();
    skippedFrames_ = frame - heardFrames_;
}

void StreamingDecoder::finish(const std::stop_token& stop) {
    // This silence is left out of `heardFrames_`, so final times are still cut at the end of the
    // real audio.
    recognizer_->accept(std::vector<float>(tailFrames));
    recognizer_->finishInput();
    decode(stop);
    publishFinal();
}

void StreamingDecoder::decode(const std::stop_token& stop) {
    for (throwIfCancelled(stop); recognizer_->step(); throwIfCancelled(stop)) {
        if (recognizer_->isAtEndpoint())
            publishFinal();
        else if (mode_ == Mode::live && ++stepsSincePartial_ >= stepsPerPartial)
            publishPartial();
    }
}

void StreamingDecoder::publishPartial() {
    stepsSincePartial_ = 0;
    std::string current(text::trim(recognizer_->partialText()));
    if (current == partial_)
        return;
    partial_ = std::move(current);
    if (!partial_.empty())
        sink_({.text = partial_});
}

void StreamingDecoder::publishFinal() {
    Recognition heard = recognizer_->takeUtterance();
    // Forgotten here so that the next utterance is sent even if it begins with the same words.
    partial_.clear();
    Result whole{.text = std::string(text::trim(heard.text)), .isFinal = true};
    if (whole.text.empty())
        return;
    const double fed = static_cast<double>(heardFrames_) / speechSampleRate;
    // A last time beyond the audio heard leaves the result without times. A file is allowed the
    // length of the closing silence as well.
    if (heard.times.empty() || heard.times.back() > fed + (mode_ == Mode::file ? tailSeconds : 0))
        return sink_(whole);

    const double skipped = static_cast<double>(skippedFrames_) / speechSampleRate;
    for (double& time : heard.times)
        time += skipped;
    if (heard.end)
        *heard.end += skipped;

    whole.start = heard.times.front();
    // With 10 seconds heard and 5 skipped, a last token at 9 becomes 14, and no end goes past 15.
    whole.end = std::min(heard.end.value_or(heard.times.back()), fed + skipped);
    for (double& time : heard.times)
        time = std::min(time, whole.end);
    auto phrases =
        mode_ == Mode::file ? TimedPhrase::split(whole.text, heard.tokens, heard.times, switches_) : std::nullopt;
    if (!phrases)
        return sink_(whole);
    if (heard.end)
        phrases->back().end = whole.end;
    for (const TimedPhrase& phrase : *phrases)
        sink_({phrase.text, true, phrase.start, phrase.end});
}

} // namespace orvane
