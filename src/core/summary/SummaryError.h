#pragma once

#include "base/Error.h"

namespace orvane {

// The failures of summaries, titles, transcript questions and model lists.
ORVANE_ENUM(SummaryError, invalidSource, invalidScope, scopeRequired, invalidResponse, invalidDestination,
            responseTooLarge, conflict, busy, unavailable, requestLimit, unauthorized, forbidden, rateLimited, timedOut,
            outputTruncated, unfinishedJob, jobLimit);

} // namespace orvane
