#pragma once

#include "base/Enum.h"

namespace orvane {

// The downloadable on-device speech models.
enum class XASRModel { fast, balanced, offline, fireRed, qwen17 };

constexpr auto rawValues(XASRModel) {
    return std::to_array<std::string_view>({"160", "480", "offline", "firered-asr2-aed", "qwen3-asr-1.7b"});
}

constexpr std::string_view displayName(XASRModel model) {
    constexpr std::array names{"R-IDI 极速版", "R-IDI 均衡版", "R-IDI 离线版", "FireRedASR2-AED",
                               "Qwen3-ASR-1.7B · 实验"};
    return names.at(static_cast<std::size_t>(model));
}

// What stands in for a downloadable model where none is chosen.
inline constexpr std::string_view systemRecognizerName = "系统语音识别";

// Those that can transcribe live.
inline constexpr std::array streamingXASRModels{XASRModel::fast, XASRModel::balanced};

constexpr bool supportsStreaming(XASRModel model) {
    return std::ranges::find(streamingXASRModels, model) != streamingXASRModels.end();
}

} // namespace orvane
