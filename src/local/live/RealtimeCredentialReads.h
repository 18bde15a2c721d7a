#pragma once

#include "base/Task.h"
#include "base/Uuid.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace orvane {

// An earlier read of the same key is still running.
class RealtimeCredentialReadPending : public std::runtime_error {
public:
    RealtimeCredentialReadPending() : std::runtime_error("the key is still being read") {}
};

// Bounds the wait for a key, and keeps a keyring that does not answer from being asked for it a second time.
// Copies share what is being read. Thread-safe.
class RealtimeCredentialReads {
public:
    using Read = std::function<std::string(std::stop_token)>;

    RealtimeCredentialReads();

    // Calls `operation`, which may block, on a thread of its own. Fails with RealtimeError::timedOut at `until` on
    // the caller's clock; the operation is then asked to stop, and the key counts as being read until it has.
    Task<std::string> read(std::optional<Uuid> credentialID, Instant until, Read operation) const;
    bool isReading(const Uuid& credentialID) const;

private:
    struct Pending;
    ScopeExit claim(const Uuid& credentialID) const;

    std::shared_ptr<Pending> pending_;
};

} // namespace orvane
