/*
 * Derives a cancelled copy of a job, and decides whether a stopped job may go on under a given
 * configuration.
 */
#include "core/post/PostJobSnapshot.h"

#include "core/providers/ProviderEndpoints.h"

namespace orvane {

using enum PostJobStatus;

PostJobSnapshot PostJobSnapshot::cancelledSnapshot() const {
    auto copy = *this;
    copy.status = cancelled;
    return copy;
}

bool PostJobSnapshot::canRetry(const std::optional<ProviderConfiguration>& with) const {
    if (!isOneOf(status, failed, interrupted, cancelled))
        return false;
    // Unless the frame limit is exactly 0, `with` plays no part.
    if (!geminiRetryExhausted())
        return true;
    if (status != cancelled || !with)
        return false;
    const auto& before = configuration.fields();
    const auto& now = with->fields();
    // Here only the managed origin counts: a different one will do, and so will none.
    if (before.managedOrigin)
        return now.managedOrigin != before.managedOrigin;
    return !now.usesGeminiAudio() || endpoints::service(now) != endpoints::service(before);
}

} // namespace orvane
