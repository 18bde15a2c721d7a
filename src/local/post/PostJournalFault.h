#pragma once

#include "base/Enum.h"

namespace orvane {

// Where a test may stop or hold up the job store, through LocalLibrary::faults(). `afterPrepared` lies between the
// writing of a chunk's audio and its claim; the others follow their transaction.
ORVANE_ENUM(PostJournalFault, afterStart, afterPrepared, afterCommit, afterCancel, afterJobsRead);

} // namespace orvane
