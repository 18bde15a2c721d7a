#pragma once

#include "support/app/TestApp.h"
#include "support/platform/LoopbackServer.h"

namespace orvane::test {

// Plays a chat-completions provider at any address. It extracts one decision that quotes the start of its unit,
// merges by citing every fact, suggests `title`, and answers any question with `reply`.
class LanguageService {
public:
    static constexpr const char* title = "周六读书会";
    static constexpr const char* reply = "<b>周六</b>";

    // The request with this number, counted from 1, gets `handler` instead.
    void intercept(std::size_t number, LoopbackServer::Handler handler);
    // `addition` goes on the end of each quote.
    static void answer(Peer& peer, const std::string& addition = {});

    std::size_t count() const { return server.requests().size(); }

    LoopbackServer server{[](Peer& peer) { answer(peer); }};
};

// Saves a language model at https://models.example/v1. It needs a PrivateKeyring.
void configureLanguageModel(TestApp& app, const std::string& key = "sk-test");
// Gives the recording a transcript that makes this many units, and refreshes the list.
void transcribeInUnits(TestApp& app, const Uuid& recordingID, int units);

} // namespace orvane::test
