/*
 * Tells the two live engines apart and which one sends audio away.
 */
#pragma once

#include "base/Enum.h"

namespace orvane {

enum class RealtimeEngineKind { alibabaCloud, systemSpeech };

// One text for each enumerator, in the same order.
constexpr auto rawValues(RealtimeEngineKind) {
    return std::to_array<std::string_view>({"alibaba-cloud", "system-speech"});
}

// Whether audio leaves this computer.
constexpr bool sendsAudio(RealtimeEngineKind kind) {
    return kind == RealtimeEngineKind::alibabaCloud;
}

} // namespace orvane
