#pragma once

#include "base/ScopeExit.h"
#include "platform/sound/SoundServer.h"

#include <atomic>
#include <optional>
#include <string>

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

// Whether the server's thread could not run for a while between `from` and `to`, so that what a playback that ended
// then played at its end may have gone unheard.
bool heldUpBetween(SoundServer& server, Instant from, Instant to);

// What is logged while it lives, which goes on to the log as before once it ends.
class LoggedMeanwhile {
public:
    LoggedMeanwhile();
    LoggedMeanwhile(const LoggedMeanwhile&) = delete;
    LoggedMeanwhile& operator=(const LoggedMeanwhile&) = delete;
    ~LoggedMeanwhile();

    // Ends it, with what was logged.
    const std::string& end();
    // The seconds of system audio that the recorder told may have played unheard, in all.
    double unheardSeconds();

private:
    std::optional<std::string> logged_;
};

} // namespace orvane::test
