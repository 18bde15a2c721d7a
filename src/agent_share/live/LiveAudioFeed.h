#pragma once

#include "agent_share/audio/AudioStore.h"
#include "agent_share/audio/AudioWindow.h"
#include "base/Worker.h"

#include <mutex>

namespace orvane {

// A sealed chunk of the recording in progress.
struct LiveAudioChunk {
    Uuid session;
    std::string title;
    int rate = 0;
    int channels = 0;
    // Its place on the recording's time line, in frames.
    std::int64_t start = 0;
    std::int64_t frames = 0;
    AgentAudioSource source;
};

// Mirrors the newest contiguous chunks of one recording into the AgentAudio folder while the user allows it.
// Thread-safe. start(), stop() and clear() wait for the folder's lock and fail with AudioFailure::unavailable.
class LiveAudioFeed {
public:
    void start(const Uuid& session, const Path& sharedDirectory);
    // Once it returns, nothing is served and no live file is left. After a failure the next call tries again. It
    // waits only a moment for the folder's lock, as in a commit that takes the audio back (AudioStore::momentaryWait).
    void stop();
    // Removes the live parts and live clips of any session.
    static void clear(const Path& sharedDirectory, std::chrono::milliseconds patience = AudioStore::shortWait);
    // Whenever this process can prove that no application runs, as after a kill, removes the live audio that one
    // left: at once, and again each second until `stop`. A pass that has begun is finished first. Blocking.
    static void removeAbandoned(const Path& sharedDirectory, const std::stop_token& stop);

    // Never waits and never fails: a chunk of another session, or one that finds three others pending, is dropped.
    void submit(LiveAudioChunk chunk);

    // The current AudioWindow as JSON; nothing while stopped.
    std::optional<std::string> bytes() const;

private:
    struct Grant {
        Uuid session;
        Uuid token;
        Path directory;
    };

    bool isCurrent(const Grant& grant) const;
    void publish(const Grant& grant, const LiveAudioChunk& chunk);

    mutable std::mutex mutex_;
    std::optional<Grant> grant_;
    std::optional<Path> pendingCleanup_;
    std::optional<std::string> bytes_;
    int pendingChunks_ = 0;

    // The worker's own.
    std::optional<Uuid> lastToken_;
    std::vector<AudioPart> parts_;
    Worker worker_{"live audio"};
};

} // namespace orvane
