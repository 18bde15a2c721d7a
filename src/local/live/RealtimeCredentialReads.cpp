/*
 * Runs a key read that may block on a thread of its own, under a time limit, and refuses a second
 * read of the same ID meanwhile. read() claims the ID in a set shared by all copies and moves the
 * claim into the coroutine that realtimeDeadline() runs. A read that has timed out therefore keeps
 * its ID claimed until its operation is over.
 */
#include "local/live/RealtimeCredentialReads.h"

#include "base/Worker.h"
#include "local/live/RealtimeDeadline.h"

#include <set>

namespace orvane {

namespace {

Task<std::string> readHolding(ScopeExit claim, RealtimeCredentialReads::Read operation) {
    const auto held = std::move(claim);
    co_return co_await runOnOwnThread(std::move(operation));
}

} // namespace

struct RealtimeCredentialReads::Pending {
    std::mutex mutex;
    std::set<Uuid> ids;
};

RealtimeCredentialReads::RealtimeCredentialReads() : pending_(std::make_shared<Pending>()) {}

Task<std::string> RealtimeCredentialReads::read(std::optional<Uuid> credentialID, Instant until, Read operation) const {
    const auto left = until - co_await currentTime();
    require(left > 0s, RealtimeError::timedOut);
    // Without an ID there is nothing to claim, and such reads may overlap.
    auto held = credentialID ? claim(*credentialID) : ScopeExit();
    co_return co_await realtimeDeadline(left, readHolding(std::move(held), std::move(operation)));
}

bool RealtimeCredentialReads::isReading(const Uuid& credentialID) const {
    const std::scoped_lock lock(pending_->mutex);
    return pending_->ids.contains(credentialID);
}

ScopeExit RealtimeCredentialReads::claim(const Uuid& credentialID) const {
    const std::scoped_lock lock(pending_->mutex);
    if (!pending_->ids.insert(credentialID).second)
        throw RealtimeCredentialReadPending();
    // Holds the set itself, not this object, which may be gone when a late read ends.
    return ScopeExit([pending = pending_, credentialID] {
        const std::scoped_lock releasing(pending->mutex);
        pending->ids.erase(credentialID);
    });
}

} // namespace orvane
