#pragma once

#include "agent_share/audio/AudioWindow.h"
#include "agent_share/live/LiveTranscriptWindow.h"
#include "base/Executor.h"
#include "platform/network/LocalSocket.h"

namespace orvane {

class AgentShareReader;

namespace LiveSocket {

inline constexpr auto transcriptName = ".live";
inline constexpr auto audioName = ".aud";
inline constexpr std::size_t documentLimit = 98'304;

// The reading side. Both throw unless the store is ready and a host sends a sound document within three seconds.
LiveExcerpt readExcerpt(const AgentShareReader& reader);
AudioWindow readAudioWindow(const AgentShareReader& reader);

// Whether a program listens on the socket `name` of the shared directory: only a running application does, since
// one that a kill ended leaves a socket that refuses connections. True where that cannot be told.
bool isServed(const Path& sharedDirectory, const std::string& name);

} // namespace LiveSocket

// Serves one live socket for as long as it lives: each connection from `peerProgram` gets one JSON document, and
// every other peer nothing. Create and destroy it on `executor`.
class LiveTranscriptHost {
public:
    // Asked on the executor for each connection. Nothing closes the connection without a byte.
    using Document = std::function<std::optional<std::string>()>;

    // Fails with std::system_error, for one when another host has the name.
    LiveTranscriptHost(const Path& sharedDirectory, std::string name, Path peerProgram, ExecutorPtr executor,
                       Document document);

private:
    std::shared_ptr<Document> document_;
    LocalListener listener_;
};

} // namespace orvane
