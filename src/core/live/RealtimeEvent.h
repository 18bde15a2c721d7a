#pragma once

#include "core/live/RealtimeSentence.h"

#include <variant>

namespace orvane {

ORVANE_ENUM(RealtimeSignal, started, heartbeat, finished);

// What every live engine delivers: a sentence, its failure, or a sign of life.
using RealtimeEvent = std::variant<RealtimeSentence, RealtimeError, RealtimeSignal>;

} // namespace orvane
