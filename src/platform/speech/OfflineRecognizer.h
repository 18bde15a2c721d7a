#pragma once

#include "platform/speech/StreamingRecognizer.h"

#include <filesystem>
#include <memory>

namespace orvane {

// A sherpa-onnx model that recognizes a whole stretch of audio at once. Calls block and fail with
// Error<SpeechRuntimeError>. Not thread-safe.
class OfflineRecognizer {
public:
    enum class Kind { transducer, fireRed, qwen3 };

    // A bad file in `folder` ends the process: verify them first.
    OfflineRecognizer(Kind kind, const std::filesystem::path& folder);

    // `language` is a hint that only Qwen3 takes, such as "Chinese".
    Recognition recognize(std::span<const float> samples, const std::optional<std::string>& language = {});

private:
    std::unique_ptr<const void, void (*)(const void*)> recognizer_;
};

} // namespace orvane
