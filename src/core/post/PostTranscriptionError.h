#pragma once

#include "base/Error.h"

namespace orvane {

ORVANE_ENUM(PostTranscriptionError, invalidInput, invalidDestination, invalidResponse, responseTooLarge, unavailable,
            conflict, busy, cancelled, unknown, unauthorized, forbidden, rateLimited, timedOut, audioTooLarge, blocked,
            emptyResponse, truncated, fileProcessingFailed, modelUnavailable);

// A continued job would keep less finished work than the user was told.
ORVANE_ENUM(PostRetryError, rangeChanged);

} // namespace orvane
