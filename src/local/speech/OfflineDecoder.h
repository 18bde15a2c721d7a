#pragma once

#include "core/speech/MeetingSegmentation.h"
#include "core/speech/TimedPhrase.h"
#include "local/speech/SpeechModels.h"
#include "platform/speech/OfflineRecognizer.h"

namespace orvane {

// Transcribes chunks window by window with a model that does not stream. Calls block. Not thread-safe.
class OfflineDecoder {
public:
    // Verifies and loads the model.
    OfflineDecoder(const SpeechModels& models, XASRModel model, std::string_view locale, const std::stop_token& stop);

    // Times are seconds from the first sample; `switches` and `progress` count samples. Stops between windows.
    std::vector<TimedPhrase> decode(std::span<const float> samples, std::span<const std::int64_t> switches,
                                    const std::function<void(std::int64_t)>& progress, const std::stop_token& stop);

private:
    Recognition recognize(std::span<const float> window);

    const OfflineRecognizer::Kind kind_;
    const bool chinese_;
    OfflineRecognizer recognizer_;
};

} // namespace orvane
