#pragma once

#include "base/ScopeExit.h"
#include "base/Uuid.h"
#include "local/providers/ProviderStoreError.h"
#include "platform/files/FileDescriptor.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace orvane {

// Who may work on the provider tables now. Lock files in the library folder hold off other stores and processes.
// A key's lock is never waited for, so contention is ProviderStoreError::busy; the operation lock is waited for a
// moment when only something outside this store holds it (a child process that has not yet let go of the files it
// was forked with holds it too), then it is `busy` as well. A lock file that cannot be trusted is `unavailable`. The
// operation lock is always taken before a key's. Thread-safe.
class ProviderLocks {
public:
    explicit ProviderLocks(Path root, std::chrono::milliseconds patience = std::chrono::seconds(2))
        : root_(std::move(root)), patience_(patience) {}

    // For work that only touches the database. Such operations of one store queue; none runs beside a long one.
    ScopeExit beginBrief();
    // For work that may wait on the keyring. Until the result is dropped every other operation is `busy` at once.
    ScopeExit beginLong();
    // Whether a long operation runs.
    bool operating() const;
    // How often an operation has found its lock held outside this store.
    std::size_t contentions() const { return contentions_; }

    // Shared by every lease of the key; exclusive while it is located or deleted.
    FileDescriptor lockKey(Uuid id, FileDescriptor::Lock kind) const;

private:
    FileDescriptor acquire(const std::string& name, FileDescriptor::Lock kind) const;
    FileDescriptor acquireOperation();

    const Path root_;
    const std::chrono::milliseconds patience_;
    std::atomic<std::size_t> contentions_ = 0;
    mutable std::mutex mutex_;
    // The operation lock, while a long operation holds it.
    FileDescriptor longOperation_;
};

} // namespace orvane
