#include "local/library/JobLocks.h"

namespace orvane {

std::optional<FileDescriptor> JobLocks::tryLock(const Uuid& jobID) const {
    if (kind_ == JobKind::post)
        return paths_.lease({LibraryFolder::PostLocks, jobID, "lock"});
    return paths_.rootLease(fmt::format(".{}-job-{}.lock", rawValue(kind_), jobID));
}

} // namespace orvane
