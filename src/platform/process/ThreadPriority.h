#pragma once

#include "base/Clock.h"

namespace orvane {

// Has the calling thread give way to the others of the process whenever the processor is short, as work whose delay
// costs only itself must: a busy machine then holds it up before it holds up a recording. It cannot be undone, and a
// failure changes nothing.
void giveWayOnThisThread();

// One thread of this process, of which any thread may ask how long it has been ready to run but waited for a processor.
// A thread that gives way waits the longest, and that wait is the machine's doing, not the thread's.
class ProcessorWait {
public:
    // Of no thread: it has never waited.
    ProcessorWait() = default;
    static ProcessorWait ofThisThread();

    // Since the thread began. The system adds a wait once it ends, so a wait still going on is not in it yet. A thread
    // that has ended, or a system that does not keep count, reads zero.
    Duration total() const;

private:
    explicit ProcessorWait(int thread) : thread_(thread) {}

    int thread_ = 0;
};

} // namespace orvane
