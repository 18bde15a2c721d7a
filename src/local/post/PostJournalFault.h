#pragma once

#include "base/Enum.h"

namespace orvane {

// Where a test may stop or hold up the job store, through LocalLibrary::faults(). `afterPrepared` lies between the
// writing of a chunk's audio and its claim; the others precede or follow their transaction.
ORVANE_ENUM(PostJournalFault, beforeResume, afterStart, afterPrepared, afterCommit, afterCancel, afterJobsRead);

} // namespace orvane
