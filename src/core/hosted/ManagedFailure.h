#pragma once

#include "base/Error.h"

namespace orvane {

ORVANE_ENUM(ManagedFailure, loginRequired, invalidOTP, quotaExceeded, rateLimited, concurrent, dailyLimit, unavailable,
            audioTooLarge, invalidAudio, blocked, timeout, invalidRequest, conflict, invalidResponse,
            credentialUnavailable, resultLost);

} // namespace orvane
