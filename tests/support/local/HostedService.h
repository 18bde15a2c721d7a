#pragma once

#include "base/JsonFields.h"
#include "support/platform/LoopbackServer.h"

#include <map>
#include <mutex>

namespace orvane::test {

// Plays the hosted account and transcription service, and checks each request as it would.
class HostedService {
public:
    static constexpr auto code = "123456";
    // Every token begins with this.
    static constexpr auto tokenPrefix = "hosted-token-";
    static constexpr auto transcript = "托管转写的正文。";

    HostedService();

    std::string origin() const { return server_.url(); }
    const LoopbackServer& server() const { return server_; }
    // Each as "METHOD last-piece-of-the-path", with "job" for a job's id.
    std::vector<std::string> calls() const;

    // What the account reports besides its remaining time.
    struct Account {
        std::string plan = "Pro";
        std::int64_t reservedSeconds = 0;
        std::int64_t maxDurationSeconds = 1800;
        std::int64_t maxAudioBytes = 64 << 20;
    };

    void setRemainingSeconds(int seconds);
    void setAccount(Account account);
    // The access token stops working; the refresh token still does.
    void expireAccess();
    // Has `handler` answer the calls of that name instead. An empty one restores the service's own answer.
    void intercept(const std::string& call, LoopbackServer::Handler handler);
    void setJobState(std::string state);

private:
    void serve(Peer& peer);
    Json answer(const std::string& call, const ReceivedRequest& request);
    Json answerJob(const std::string& call, const ReceivedRequest& request);
    Json issueTokens();

    mutable std::mutex mutex_;
    std::map<std::string, LoopbackServer::Handler> intercepted_;
    std::string email_;
    std::string accessToken_;
    std::string refreshToken_;
    int remainingSeconds_ = 3600;
    Account account_;
    std::string jobID_;
    std::string jobState_;
    std::string reservedAudio_;
    LoopbackServer server_;
};

} // namespace orvane::test
