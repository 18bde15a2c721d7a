#pragma once

#include "base/Enum.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane {

ORVANE_ENUM(SpeechRuntimeError, libraryUnavailable, cannotLoadModel, noResult);

// Every recognizer hears one channel at this rate.
inline constexpr int speechSampleRate = 16'000;

// Speech as it is spoken, which a recognizer must keep up with, or a recording, over which it may take its time.
enum class Hearing { live, file };

struct Recognition {
    std::string text;
    std::vector<std::string> tokens;
    // When each token begins, in seconds from the first sample fed. Empty when unknown.
    std::vector<double> times;
    // When the last token ends, where the recognizer knows.
    std::optional<double> end;
};

// Recognizes utterance after utterance as audio arrives. Calls block and fail with Error<SpeechRuntimeError>.
// Not thread-safe.
class StreamingRecognizer {
public:
    virtual ~StreamingRecognizer() = default;

    virtual void accept(std::span<const float> samples) = 0;
    virtual void finishInput() = 0;
    // Decodes a little of what was accepted; false when that needs more audio.
    virtual bool step() = 0;
    virtual bool isAtEndpoint() = 0;
    // The text of the current utterance so far.
    virtual std::string partialText() = 0;
    // Ends the current utterance and begins the next.
    virtual Recognition takeUtterance() = 0;
};

} // namespace orvane
