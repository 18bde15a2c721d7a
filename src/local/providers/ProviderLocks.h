#pragma once

#include "base/ScopeExit.h"
#include "base/Uuid.h"
#include "local/providers/ProviderStoreError.h"
#include "platform/files/FileDescriptor.h"

#include <mutex>

namespace orvane {

// Who may work on the provider tables now. Lock files in the library folder hold off other stores and processes;
// they are never waited for, so contention is ProviderStoreError::busy. A lock file that cannot be trusted is
// `unavailable`. The operation lock is always taken before a key's. Thread-safe.
class ProviderLocks {
public:
    explicit ProviderLocks(Path root) : root_(std::move(root)) {}

    // For work that only touches the database. Such operations of one store queue; none runs beside a long one.
    ScopeExit beginBrief();
    // For work that may wait on the keyring. Until the result is dropped every other operation is `busy` at once.
    ScopeExit beginLong();
    // Whether a long operation runs.
    bool operating() const;

    // Shared by every lease of the key; exclusive while it is located or deleted.
    FileDescriptor lockKey(Uuid id, FileDescriptor::Lock kind) const;

private:
    FileDescriptor acquire(const std::string& name, FileDescriptor::Lock kind) const;

    const Path root_;
    mutable std::mutex mutex_;
    // The operation lock, while a long operation holds it.
    FileDescriptor longOperation_;
};

} // namespace orvane
