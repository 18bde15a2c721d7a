#pragma once

#include "platform/speech/StreamingRecognizer.h"

#include <functional>
#include <memory>
#include <stop_token>

namespace orvane {

// 16-bit little-endian samples as a recognizer takes them.
std::vector<float> samplesOfPcm16(std::string_view bytes);

// Turns audio into texts through a streaming recognizer. Calls block, and throw Cancelled between two steps.
// Not thread-safe.
class StreamingDecoder {
public:
    struct Result {
        std::string text;
        bool isFinal = false;
        // Seconds from the first sample; not a number when unknown, as in every partial result.
        double start = std::numeric_limits<double>::quiet_NaN();
        double end = start;
    };
    using Sink = std::function<void(const Result&)>;

    // Live audio gives partial results and whole utterances. A file gives only final ones, cut into phrases, also at
    // the speaker `switches` (seconds).
    using Mode = Hearing;
    StreamingDecoder(std::unique_ptr<StreamingRecognizer> recognizer, Mode mode, Sink sink,
                     std::vector<double> switches = {})
        : recognizer_(std::move(recognizer)), mode_(mode), sink_(std::move(sink)), switches_(std::move(switches)) {}

    void feed(std::string_view pcm16, const std::stop_token& stop);
    // Live audio that goes on at `frame`, after a hole: the utterance so far ends, and later times count the hole.
    void skipTo(std::int64_t frame, const std::stop_token& stop);
    void finish(const std::stop_token& stop);
    // Fed or skipped.
    std::int64_t frames() const { return heardFrames_ + skippedFrames_; }

private:
    void decode(const std::stop_token& stop);
    void publishPartial();
    void publishFinal();

    const std::unique_ptr<StreamingRecognizer> recognizer_;
    const Mode mode_;
    const Sink sink_;
    const std::vector<double> switches_;
    // The recognizer's times count only what it heard.
    std::int64_t heardFrames_ = 0;
    std::int64_t skippedFrames_ = 0;
    std::string partial_;
    int stepsSincePartial_ = 0;
};

} // namespace orvane
