/*
 * Serializes work on the provider tables with a mutex between threads and locked files between
 * stores. A brief operation keeps the mutex until it ends, so others queue behind it; a long one
 * parks its file in longOperation_ and frees the mutex, so others can see it and fail at once.
 */
#include "local/providers/ProviderLocks.h"

#include <system_error>
#include <thread>

namespace orvane {

namespace {

constexpr const char* operationLockName = ".provider-operation.lock";

} // namespace

ScopeExit ProviderLocks::beginBrief() {
    // The mutex travels inside the result, which must therefore be dropped on the thread that
    // began the operation.
    std::unique_lock turn(mutex_);
    require(!longOperation_, ProviderStoreError::busy);
    auto file = acquireOperation();
    // The file goes first, or the next in the queue would find it held.
    return ScopeExit([turn = std::move(turn), file = std::move(file)] mutable { file = {}; });
}

ScopeExit ProviderLocks::beginLong() {
    const std::scoped_lock turn(mutex_);
    require(!longOperation_, ProviderStoreError::busy);
    longOperation_ = acquireOperation();
    return ScopeExit([this] {
        const std::scoped_lock ending(mutex_);
        longOperation_ = {};
    });
}

bool ProviderLocks::operating() const {
    const std::scoped_lock turn(mutex_);
    return static_cast<bool>(longOperation_);
}

FileDescriptor ProviderLocks::acquireOperation() {
    constexpr auto pause = std::chrono::milliseconds(5);
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    while (true) {
        try {
            return acquire(operationLockName, FileDescriptor::Lock::exclusive);
        } catch (const Error<ProviderStoreError>& error) {
            // The deadline is checked after a try, so even a patience of zero gets one. The try
            // that gives up is not counted as a contention.
            if (error.code() != ProviderStoreError::busy || std::chrono::steady_clock::now() >= deadline)
                throw;
        }
        ++contentions_;
        std::this_thread::sleep_for(pause);
    }
}

FileDescriptor ProviderLocks::lockKey(Uuid id, FileDescriptor::Lock kind) const {
    return acquire(fmt::format(".provider-lease-{}.lock", id), kind);
}

FileDescriptor ProviderLocks::acquire(const std::string& name, FileDescriptor::Lock kind) const {
    try {
        auto file = FileDescriptor::open(root_, O_RDONLY | O_DIRECTORY | O_NOFOLLOW)
                        .openAt(name, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CREAT);
        const auto status = file.status();
        // Checked on the open descriptor and not by name, so the file examined is the file that
        // gets locked.
        require(S_ISREG(status.st_mode) && status.st_nlink == 1, ProviderStoreError::unavailable);
        require(file.tryLock(kind), ProviderStoreError::busy);
        return file;
    } catch (const std::system_error& error) {
        throw SystemFailure(ProviderStoreError::unavailable, errnoOf(error));
    }
}

} // namespace orvane
