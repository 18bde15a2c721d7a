#include "support/platform/LateNews.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>

namespace orvane::test {

namespace {

constexpr Duration newsDelay = std::chrono::milliseconds(50);

} // namespace

LateNewsOfPlaybacks::LateNewsOfPlaybacks(SoundServer& server)
    : server_(server), listening_(server.onNewPlayback([this](std::uint32_t) { note(); })) {}

std::optional<Instant> LateNewsOfPlaybacks::since() const {
    const SoundServer::Lock lock(server_);
    return since_;
}

void LateNewsOfPlaybacks::note() {
    const auto lock = SoundServer::Lock::heldByCallback(server_);
    const auto slow = server_.slowSince(lock);
    toldLate_ = toldLate_ || slow.has_value();
    const auto news = server_.lateNews(lock);
    for (const auto late : {slow, news ? std::optional(news->since) : std::nullopt})
        if (late)
            since_ = std::min(since_.value_or(*late - newsDelay), *late - newsDelay);
}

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
