#pragma once

#include "agent_share/store/AgentShareWriter.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace orvane {

// Empties the share store's log after each publication, and again after a pause while readers keep part of it or the
// emptying fails: an agent stopped inside a read holds its part for as long as it stays stopped, and nothing waits for
// it; a network folder whose server drops, or a disk that had no room, may be well again at the next try.
class ShareLogSettler {
public:
    using Emptying = AgentShareWriter::Publication::Emptying;
    static constexpr std::chrono::milliseconds usualPause = std::chrono::seconds(5);

    // `settle` says whether the whole log went: not where readers keep part of it or the emptying failed.
    explicit ShareLogSettler(std::function<bool(const Emptying&)> settle,
                             std::chrono::milliseconds retryPause = usualPause);
    // Makes the emptying that is owed and not yet tried first: the log would otherwise wait for the next publication,
    // which may be of another run. One that waits for its retry is left to that publication.
    ~ShareLogSettler();
    ShareLogSettler(const ShareLogSettler&) = delete;
    ShareLogSettler& operator=(const ShareLogSettler&) = delete;

    void owe(Emptying emptying);
    // Empties on the caller's thread what is owed, at once, or waits for the emptying under way, as a publication does
    // before it writes: a log that is not emptied takes the next one's behind it, and a disk that has room for one log
    // may have none for both. What readers still keep is left to the settler's schedule.
    void settleOwed();

private:
    using Clock = std::chrono::steady_clock;

    void run(const std::stop_token& stop);
    bool due() const;
    void settle(std::unique_lock<std::mutex>& lock);

    const std::function<bool(const Emptying&)> settle_;
    const std::chrono::milliseconds retryPause_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    Emptying emptying_;
    // When an emptying that did not go whole is tried again.
    std::optional<Clock::time_point> retryAt_;
    // Whether an emptying is under way, on either thread.
    bool settling_ = false;
    std::jthread thread_;
};

} // namespace orvane
