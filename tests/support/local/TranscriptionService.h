#pragma once

#include "base/ScopeExit.h"
#include "core/providers/ProviderFields.h"
#include "support/platform/LoopbackServer.h"

#include <map>
#include <mutex>
#include <set>

namespace orvane::test {

ORVANE_ENUM(PostProvider, whisper, dashScope, gemini);

// Valid fields that lead to a TranscriptionService through its route().
ProviderFields postFields(PostProvider provider);

// Plays a Whisper-compatible server, DashScope and Gemini at once. A request that the real service would refuse as
// malformed gets 400 and fails the test; a wrong key gets that service's own refusal. Thread-safe.
class TranscriptionService {
public:
    // `transcribe` is every provider's request for text; the rest are Gemini's Files API.
    enum class Step { transcribe, beginUpload, upload, poll, remove };
    static constexpr int every = 0;

    struct Heard {
        PostProvider provider;
        // Counts from 1, over all requests for text.
        int number = 0;
        std::string audio;
        std::string mimeType = "audio/wav";
        // At 16 kHz; 0 for M4A.
        std::int64_t frames = 0;
        std::string instruction;
        // The key that the request carried.
        std::string key;
    };

    // Seconds from the start of the audio that was sent.
    struct Spoken {
        std::string text;
        double start = 0;
        double end = 0;
        std::string speaker = "1";
    };
    using Speech = std::function<std::vector<Spoken>(const Heard&)>;

    explicit TranscriptionService(std::string key = "sk-test");

    NetworkRoute route() const { return server_.route(); }
    const LoopbackServer& server() const { return server_; }
    // Answers a request that came to another server, as though it had come through route().
    void serve(Peer& peer) { handle(peer); }

    // Takes `key` too, as a service takes every key of one account.
    void acceptKey(std::string key);
    // Without it, each answer is one sentence, "第N段。", from 1.5 s to 2.5 s; in audio under 3 s, from 0 to the end.
    void setSpeech(Speech speech);
    // For how many polls an upload is still being processed. At first none.
    void setProcessingPolls(int polls);

    // Has `answer` stand in for the service at the `nth` request of `step`, counted from 1 since the service began,
    // once that request has been checked. An empty one gives it back to the service.
    void script(Step step, int nth, LoopbackServer::Handler answer);
    // Keeps the service's own answer back until the result is dropped, which must be before the service goes.
    ScopeExit hold(Step step, int nth);

    static LoopbackServer::Handler reply(int status, std::string body = "{}", HttpHeaders headers = {});
    static LoopbackServer::Handler stall();
    static LoopbackServer::Handler hangUp();
    static LoopbackServer::Handler redirect();
    static LoopbackServer::Handler oversized();
    static LoopbackServer::Handler malformed();
    // Gemini's answer at its output limit, with the sentence "截断" in it.
    static LoopbackServer::Handler cutAnswer();

    // Both include the requests that were scripted or are held.
    int count(Step step) const;
    std::vector<Heard> heard() const;
    // The names of the uploads that have not been deleted.
    std::vector<std::string> files() const;

private:
    struct File {
        std::string mimeType;
        std::size_t announcedBytes = 0;
        std::optional<std::string> audio;
        int pollsLeft = 0;
    };
    using Answer = std::function<void(Peer&)>;
    struct Call {
        Step step;
        // Runs under the lock, and so must not block.
        std::function<Answer()> serve;
    };

    void handle(Peer& peer);
    std::optional<Call> parse(const ReceivedRequest& request);
    std::optional<Call> parseGemini(const ReceivedRequest& request);
    Call transcription(Heard heard, std::string key);
    Heard hearGemini(const ReceivedRequest& request) const;
    Call beginUpload(const ReceivedRequest& request);
    Call upload(const ReceivedRequest& request, const std::string& name);
    Call fileRequest(const ReceivedRequest& request, const std::string& name);

    mutable std::mutex mutex_;
    std::set<std::string> keys_;
    Speech speech_;
    int processingPolls_ = 0;
    std::map<std::pair<Step, int>, LoopbackServer::Handler> scripts_;
    std::map<std::pair<Step, int>, std::function<void()>> holds_;
    std::map<Step, int> counts_;
    std::vector<Heard> heard_;
    std::map<std::string, File> files_;
    // Last, so that its handlers have ended before the rest goes.
    LoopbackServer server_;
};

} // namespace orvane::test
