#pragma once

#include "base/Error.h"

namespace orvane {

// The failures of summaries, titles, transcript questions and model lists. From the provider: rateLimited is numbered
// with the seconds it asks to wait (0 for none), and unavailable with the status of its answer, which is a success
// where the answer was cut short, and 0 where none came. The model may refuse, answer without the JSON object that
// was asked for (notInForm), give an answer longer than may be shown (answerTooLong), or answer nothing but, at most,
// its reasoning (emptyAnswer).
ORVANE_ENUM(SummaryError, invalidSource, invalidScope, scopeRequired, invalidResponse, invalidDestination,
            responseTooLarge, conflict, busy, unavailable, requestLimit, unauthorized, forbidden, rateLimited, timedOut,
            outputTruncated, unfinishedJob, jobLimit, refused, notInForm, answerTooLong, emptyAnswer);

} // namespace orvane
