#pragma once

#include "core/post/GeminiPostProtocol.h"
#include "core/providers/ProviderFields.h"
#include "local/post/GeminiCleanupJournal.h"
#include "local/post/PostTransport.h"

#include <memory>

namespace orvane {

struct PostClientSetup {
    PostTransport transport;
    ProviderFields fields;
    // The address that the user confirmed. Fields that lead elsewhere are refused.
    std::string destination;
    std::string secret;

    // The rest serves Gemini only. Without a journal, an upload that cannot be deleted is only logged.
    std::optional<GeminiCleanupJournal> cleanup;
    // Times the wait for an uploaded file.
    std::shared_ptr<Clock> clock = systemClock();
    Duration pollDelay = 2s;
};

// Has chunks transcribed by the user's own provider: Gemini, DashScope or a Whisper-compatible server. It holds the
// key, so make one for each chunk. Nothing is retried. Failures are PostTranscriptionError, JsonError for a reply
// that is not JSON, or Cancelled. Calls block, for minutes: give each its own thread. Any thread may call.
class PostClient {
public:
    // The fields choose the provider. Sends nothing.
    static std::unique_ptr<PostClient> create(PostClientSetup setup);

    virtual ~PostClient() = default;

    // Only Gemini takes M4A, and only Gemini is told the participants. A file that was uploaded for the call is
    // deleted, or journalled, before the call ends, also when it fails or is cancelled.
    virtual PostChunkText transcribe(std::string audio, GeminiPostProtocol::AudioType type, const PostChunkSpan& span,
                                     std::string_view participants = {}, const std::stop_token& stop = {}) const = 0;

    // Transcribes one second of silence.
    PostChunkText testConnection(const std::stop_token& stop = {}) const;

    // Tries again to delete a few of the uploads that earlier calls left behind.
    virtual void retryPendingDeletes(const std::stop_token& = {}) const {}

private:
    virtual PostChunkText transcribeTrial(std::string wav, const PostChunkSpan& span,
                                          const std::stop_token& stop) const = 0;
};

} // namespace orvane
