#pragma once

#include "local/capture/CaptureLibrary.h"

namespace orvane {

struct CaptureRecoveryReport {
    // Archives that this run made into recordings.
    int recovered = 0;
    // Archives that could not be read, committed, verified or removed, or that hold audio which is in no recording.
    // The next run tries again.
    int unresolved = 0;
    // Archives that a running recorder holds, and that were left alone.
    int active = 0;

    bool operator==(const CaptureRecoveryReport&) const = default;
};

// Makes recordings of the archives that a crash left, and removes those that are settled. It belongs to opening a
// library, before the recordings are first listed. It may have hours of audio to encode, which `stop` cancels.
// A failure within one archive is counted; only a folder that cannot be listed fails the run.
CaptureRecoveryReport recoverCaptures(CaptureLibrary& library, const std::stop_token& stop = {});

} // namespace orvane
