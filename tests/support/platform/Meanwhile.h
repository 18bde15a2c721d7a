#pragma once

#include "platform/sound/SoundServer.h"

#include <optional>
#include <string>

namespace orvane::test {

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
