#pragma once

#include "platform/speech/StreamingRecognizer.h"

#include <filesystem>
#include <memory>

namespace orvane {

// Loads the streaming transducer in `folder` into sherpa-onnx. A bad file ends the process: verify them first.
std::unique_ptr<StreamingRecognizer> loadOnlineRecognizer(const std::filesystem::path& folder);

} // namespace orvane
