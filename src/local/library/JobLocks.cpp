/*
 * Maps a job to its lock file: post jobs lock in a folder of their own, the other kinds directly
 * in the library's root.
 */
#include "local/library/JobLocks.h"

namespace orvane {

namespace {

LibraryPath postPath(const Uuid& jobID) {
    return {LibraryFolder::PostLocks, jobID, "lock"};
}

// The kind is part of the name because realtime and summary locks share the root.
std::string rootName(JobKind kind, const Uuid& jobID) {
    return fmt::format(".{}-job-{}.lock", rawValue(kind), jobID);
}

} // namespace

std::optional<FileDescriptor> JobLocks::tryLock(const Uuid& jobID) const {
    if (kind_ == JobKind::post)
        return paths_.lease(postPath(jobID));
    return paths_.rootLease(rootName(kind_, jobID));
}

void JobLocks::removeFree(const Uuid& jobID) const {
    if (kind_ == JobKind::post)
        paths_.removeFreeLease(postPath(jobID));
    else
        paths_.removeFreeRootLease(rootName(kind_, jobID));
}

} // namespace orvane
