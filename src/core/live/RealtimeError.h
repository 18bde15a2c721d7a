/*
 * Lists the errors of live transcription, which a RealtimeEvent can also carry.
 */
#pragma once

#include "base/Error.h"

namespace orvane {

ORVANE_ENUM(RealtimeError, invalidInput, invalidDestination, invalidResponse, wrongTask, messageTooLarge, unavailable,
            conflict, busy, unauthorized, forbidden, rateLimited, timedOut, providerFailed, interrupted, cancelled);

} // namespace orvane
