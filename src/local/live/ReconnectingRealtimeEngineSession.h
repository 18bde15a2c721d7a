#pragma once

#include "local/live/RealtimeEngineSession.h"

#include <vector>

namespace orvane {

struct RealtimeReconnectPolicy {
    // The wait before each further attempt since the service last answered. The last one repeats.
    std::vector<Duration> backoff{500ms, 1s, 2s, 4s, 8s, 15s};
    // The longest silence of a link, and the longest that one packet may take.
    Duration idle = 30s;
    Duration send = 3s;
    // A link that is lost when nothing has been sent for this long is replaced unnoticed, once audio flows again.
    Duration quiet = 2s;
    // How often in a row the service may refuse or fail a task.
    int rejections = 5;
};

// Keeps a cloud transcription going across lost connections. It holds one session at a time, its link, and replaces
// one that fails in a way that may pass. Audio that finds no link is dropped and reported. The sentences of all links
// come out as one transcript: under the run's origin, with ids and times that go on.
// A failure before the first `started`, or after finish(), is not retried.
class ReconnectingRealtimeEngineSession final : public RealtimeEngineSession {
public:
    using Policy = RealtimeReconnectPolicy;
    using MakeSession = std::function<RealtimeEnginePtr(const RealtimeOrigin&)>;

    // All three are called on the driver's executor and must return at once. `onGap` says that audio or an open
    // sentence has been lost; `onLink` alternates between false and true, starting with the first loss.
    ReconnectingRealtimeEngineSession(const RealtimeOrigin& origin, Policy policy, MakeSession makeSession,
                                      std::function<void()> onGap, std::function<void(bool connected)> onLink);
    ~ReconnectingRealtimeEngineSession() override;

    bool processesOnDevice() const override { return false; }
    Duration startTimeout() const override { return 10s; }
    std::optional<Duration> receiveTimeout() const override { return std::nullopt; }
    bool isPaced() const override { return link_ != nullptr; }

    Task<> start() override;
    Task<RealtimeEvent> receive() override;
    Task<> send(std::string audio, std::int64_t startFrame) override;
    Task<bool> sendPaced(std::string audio, std::int64_t startFrame, BeforeTransmit beforeTransmit) override;
    Task<> finish() override;
    void cancel() override { cancelled_.request_stop(); }

private:
    struct Link;
    using LinkPtr = std::shared_ptr<Link>;

    LinkPtr makeLink(const RealtimeOrigin& origin) const;
    Task<> checkRunning() const;
    RealtimeEvent adopt(RealtimeEvent event);
    RealtimeSentence shifted(RealtimeSentence sentence);
    bool retryable(const std::exception_ptr& error);
    void drop(bool lostAudio, Instant now);
    void announce(bool connected);
    Task<> awaitTurnToReconnect();
    Task<> reconnect();
    Task<> awaitLinkAfterQuietDrop();
    Task<> transmit(std::string audio, std::int64_t startFrame);

    const RealtimeOrigin origin_;
    const Policy policy_;
    const MakeSession makeSession_;
    const std::function<void()> onGap_;
    const std::function<void(bool)> onLink_;
    std::stop_source cancelled_;

    // Work that has waited compares its link with this one, so that none is dropped twice.
    LinkPtr link_;
    LinkPtr connecting_;
    bool started_ = false;
    bool finishing_ = false;
    // Both count from the last sentence or heartbeat.
    std::size_t attempts_ = 0;
    int rejections_ = 0;
    // Whether audio flows, so that a new link is worth making.
    bool wanted_ = false;
    bool droppedWhileQuiet_ = false;
    bool openPartial_ = false;
    bool announcedConnected_ = true;
    std::optional<Instant> lastSend_;
    std::int64_t nextSentence_ = 0;
};

} // namespace orvane
