#pragma once

#include "local/library/SafeLibraryPaths.h"

namespace orvane {

ORVANE_ENUM(JobKind, post, realtime, summary);

// The lock files of one kind of job. Whoever runs, cancels or recovers a job holds its lock, so a job that its row
// calls running and whose lock is free has lost its process. Each holder opens the file anew, and so keeps out the
// rest of its own process too. Nothing waits; lock files stay until their job's recording is erased. Fails as
// SafeLibraryPaths does. Thread-safe.
class JobLocks {
public:
    JobLocks(SafeLibraryPaths paths, JobKind kind) : paths_(std::move(paths)), kind_(kind) {}

    // Held until the descriptor is closed. Nothing while another holder has it.
    std::optional<FileDescriptor> tryLock(const Uuid& jobID) const;

    // For a job whose rows are gone: its file goes unless another holder has it.
    void removeFree(const Uuid& jobID) const;

    // Fails with `busy` instead.
    FileDescriptor lock(const Uuid& jobID, NamedEnum auto busy) const {
        auto held = tryLock(jobID);
        require(held.has_value(), busy);
        return std::move(*held);
    }

private:
    SafeLibraryPaths paths_;
    JobKind kind_;
};

} // namespace orvane
