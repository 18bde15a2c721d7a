/*
 * Notes, as the sound server tells of each new playback, whether its thread was late, and keeps
 * the earliest moment.
 */
#include "support/platform/LateNews.h"

#include <algorithm>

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
    // With `slow` at 10.00 s and news since 9.90 s, since_ becomes 9.85 s; later notes can only
    // move it earlier.
    for (const auto late : {slow, news ? std::optional(news->since) : std::nullopt})
        if (late)
            since_ = std::min(since_.value_or(*late - newsDelay), *late - newsDelay);
}

} // namespace orvane::test
