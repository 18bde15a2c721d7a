#pragma once

#include "base/Error.h"

namespace orvane {

ORVANE_ENUM(AudioFailure, audit, disabled, denied, unavailable, invalid, range, stale, sessionRequired, sessionMismatch,
            inactive);

// What an agent is told: a stable code, and a sentence.
std::string_view audioFailureCode(AudioFailure failure);
std::string_view audioFailureMessage(AudioFailure failure);

} // namespace orvane
