/*
 * Asks the sound server whether it was held up, and gathers what this process writes to stderr
 * while an object lives, so that a test can add up the seconds reported as possibly unheard.
 */
#include "support/platform/Meanwhile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

namespace orvane::test {

bool heldUpBetween(SoundServer& server, Instant from, Instant to) {
    const SoundServer::Lock lock(server);
    return server.holdUpBetween(lock, from, to).has_value();
}

LoggedMeanwhile::LoggedMeanwhile() {
    testing::internal::CaptureStderr();
}

LoggedMeanwhile::~LoggedMeanwhile() {
    end();
}

const std::string& LoggedMeanwhile::end() {
    // A capture can be fetched once, so the text is kept for later calls and for the destructor.
    if (!logged_) {
        logged_ = testing::internal::GetCapturedStderr();
        std::fputs(logged_->c_str(), stderr);
    }
    return *logged_;
}

double LoggedMeanwhile::unheardSeconds() {
    static const std::regex told(R"(([0-9.]+) s of the system audio may have played unheard)");
    const auto& log = end();
    double seconds = 0;
    for (auto found = std::sregex_iterator(log.begin(), log.end(), told); found != std::sregex_iterator(); ++found)
        seconds += std::stod((*found)[1]);
    return seconds;
}

} // namespace orvane::test
