#pragma once

#include "platform/sound/SoundServer.h"

#include <memory>
#include <vector>

namespace orvane::test {

// The thread that libpulse calls back on, slow to take the server's answers after the news of each new playback, as
// on a busy machine: it spends `delay` over an answer that comes before any asked for after its own question. Make it
// before whatever else listens to the server, so that its question goes first.
class SlowSoundThread {
public:
    SlowSoundThread(std::shared_ptr<SoundServer> server, Duration delay);
    SlowSoundThread(const SlowSoundThread&) = delete;
    SlowSoundThread& operator=(const SlowSoundThread&) = delete;
    ~SlowSoundThread();

private:
    const std::shared_ptr<SoundServer> server_;
    const Duration delay_;
    // Guarded by the server's lock.
    std::vector<pa_operation*> questions_;
    ScopeExit listening_;
};

} // namespace orvane::test
