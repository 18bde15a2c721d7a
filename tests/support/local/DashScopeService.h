#pragma once

#include "support/platform/LoopbackServer.h"
#include "support/platform/TestAudio.h"

#include <mutex>
#include <variant>

namespace orvane::test {

// Plays DashScope's live recognition for any wss address that goes through route().
//
//     service.script({{.cues = {{0.5, Say{0, "你", false}}, {1, Say{0, "你好", true, 0, 900}}, {2, Cut{}}}},
//                     {.refusal = 429}});
class DashScopeService {
public:
    // The times are milliseconds of this connection's audio.
    struct Say {
        std::int64_t id = 0;
        std::string text;
        bool isFinal = true;
        std::optional<double> begin = std::nullopt;
        std::optional<double> end = std::nullopt;
    };
    struct Fail {
        std::string code;
    };
    struct Raw {
        std::string message;
    };
    struct Oversize {};
    struct Cut {};
    // Goes on listening, but never answers again.
    struct FallSilent {};

    // Happens once the connection has heard `seconds` of audio, or else at finish-task. At 0 it follows task-started.
    struct Cue {
        double seconds = 0;
        std::variant<Say, Fail, Raw, Oversize, Cut, FallSilent> action;
    };

    // What one connection does. By default it starts, sends a heartbeat for each second of audio, and finishes.
    struct Script {
        // An HTTP status with which to answer the upgrade.
        std::optional<int> refusal = std::nullopt;
        // Never answers run-task.
        bool silent = false;
        std::vector<Cue> cues = {};
        // At finish-task, gives each click that it has heard a sentence of 100 ms that begins at its peak.
        bool transcribesClicks = false;
    };

    // What one connection has received.
    struct Link {
        ReceivedRequest request;
        // The text messages, and their actions.
        std::vector<std::string> messages;
        std::vector<std::string> actions;
        std::vector<std::size_t> packetSizes;
        Sound heard{{16000, 1}, {}};
    };

    // One for each coming connection; the last also serves those after it.
    void script(std::vector<Script> scripts);

    NetworkRoute route() const { return server_.route(); }
    // Requests that are not upgrades go to `handler`, and are not links. Without one they are treated as links.
    void answerOtherRequests(LoopbackServer::Handler handler);
    std::vector<Link> links() const;
    int connectionCount() const { return server_.connectionCount(); }
    int openConnectionCount() const { return server_.openConnectionCount(); }

private:
    class Conversation;
    void serve(Peer& peer);

    mutable std::mutex mutex_;
    std::vector<Script> scripts_;
    std::vector<Link> links_;
    LoopbackServer::Handler otherRequests_;
    LoopbackServer server_{[this](Peer& peer) { serve(peer); }};
};

} // namespace orvane::test
