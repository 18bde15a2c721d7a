#pragma once

#include "base/Error.h"

namespace orvane {

ORVANE_ENUM(ManagedFailure, loginRequired, invalidOTP, quotaExceeded, rateLimited, concurrent, dailyLimit, unavailable,
            audioTooLarge, invalidAudio, blocked, timeout, invalidRequest, conflict, invalidResponse,
            credentialUnavailable, resultLost);

// The sentence that the user sees.
std::string_view failureMessage(ManagedFailure failure);

// Throws what a reply other than 200 means: a ManagedFailure, or PostTranscriptionError::truncated.
[[noreturn]] void throwManagedFailure(int status, std::string_view body);

// Whether the same request may succeed later.
bool isRetryable(ManagedFailure failure);

} // namespace orvane
