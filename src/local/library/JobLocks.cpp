#include "local/library/JobLocks.h"

namespace orvane {

std::optional<FileDescriptor> JobLocks::tryLock(const Uuid& jobID) const {
    if (kind_ == JobKind::post)
        return paths_.lease({LibraryFolder::PostLocks, jobID, "lock"});
    return paths_.rootLease(fmt::format(".{}-job-{}.lock", rawValue(kind_), jobID));
}

int JobLocks::settleAbandoned(std::span<const Uuid> jobIDs, const std::function<bool(const Uuid&)>& settle) const {
    int settled = 0;
    for (const auto& id : jobIDs)
        if (const auto held = tryLock(id); held && settle(id))
            ++settled;
    return settled;
}

} // namespace orvane
