#pragma once

#include "base/ScopeExit.h"
#include "platform/sound/SoundServer.h"

#include <atomic>
#include <optional>

namespace orvane::test {

// What the server's thread saw as it told of each new playback: whether it came to the news late, and the earliest
// moment that such news may be of. Made before the recorder, whose own listener on the same connection sees the same.
class LateNewsOfPlaybacks {
public:
    explicit LateNewsOfPlaybacks(SoundServer& server);

    // Whether the thread was slow as it told of a playback, since it was made or last forgotten.
    bool toldLate() const { return toldLate_; }
    void forget() { toldLate_ = false; }
    // The earliest moment that late news may be of: the thread may tell a moment after it last looked at the clock.
    std::optional<Instant> since() const;

private:
    void note();

    SoundServer& server_;
    std::atomic<bool> toldLate_ = false;
    // Guarded by the server's lock.
    std::optional<Instant> since_;
    const ScopeExit listening_;
};

} // namespace orvane::test
