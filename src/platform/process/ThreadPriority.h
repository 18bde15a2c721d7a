#pragma once

#include "base/Clock.h"

#include <optional>
#include <stop_token>

namespace orvane {

// Has the calling thread give way to the others of the process whenever the processor is short, as work whose delay
// costs only itself must: a busy machine then holds it up before it holds up a recording. It cannot be undone, and a
// failure changes nothing.
void giveWayOnThisThread();

// Work that loses audio when it is late claims the processor while its queue fills. Work whose delay costs only
// itself runs at its fair share otherwise, and between its steps waits while any claim is held (waitWhileClaimed), so
// that it gives way only as far as the recording needs. Thread-safe; claims of several recordings add up.
class ProcessorClaim {
public:
    ProcessorClaim();
    ~ProcessorClaim();
    ProcessorClaim(const ProcessorClaim&) = delete;
    ProcessorClaim& operator=(const ProcessorClaim&) = delete;
};

// Returns once no claim is held, `stop` is requested, or `longest` has passed: a queue that cannot drain for another
// reason, such as a stalled disk, holds the waiting work back without stopping it.
void waitWhileClaimed(const std::stop_token& stop, Duration longest = 250ms);
// Whether any claim is held now.
bool isProcessorClaimed();

// Holds a claim while a queue holds more than half a second of audio, and lets it go once the queue is down to a tenth
// of one. A recorder that keeps up drains its queue every few hundredths of a second.
class BacklogClaim {
public:
    void follow(double queuedSeconds);

private:
    std::optional<ProcessorClaim> claim_;
};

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
