#pragma once

#include "local/library/SafeLibraryPaths.h"

namespace orvane {

class Worker;

// The removal of an archive whose recording is in the library.
struct CaptureCleanup {
    SafeLibraryPaths paths;
    // The capture's lock, so that no recovery takes the archive meanwhile.
    FileDescriptor lease;
    // The committed files, each Audio/<id>.m4a.
    std::vector<Uuid> assets;
    // Deletes the archive, its journal last. It owns all that it needs, and any thread may call.
    std::function<void()> remove;

    // Has `queue` run the removal, provided that the committed files are then as they are now. Otherwise, or when the
    // removal fails, the rest is left to the next launch's recovery.
    void schedule(Worker& queue) &&;
    // Removes now. The caller has verified the committed files.
    void run() const;
};

} // namespace orvane
