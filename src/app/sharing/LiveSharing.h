#pragma once

#include "agent_share/live/LiveTranscriptHost.h"
#include "app/AppContext.h"
#include "app/Observable.h"
#include "base/Task.h"
#include "core/live/RealtimeJobSnapshot.h"

namespace orvane {

class AgentShareController;
class CaptureFlow;
class LibraryCaptures;
struct AgentShareSettings;

// Serves the text and the audio of the recording in progress to agents, for as long as the user allows it.
// The rights are checked again for each connection.
class LiveSharing : public Observable {
public:
    LiveSharing(const AppContext& context, AgentShareController& sharing, const LibraryCaptures& captures,
                CaptureFlow& capture);

    // Gives the live transcription of the recording in progress, or null.
    void setLiveJob(std::function<const RealtimeJobSnapshot*()> job) { liveJob_ = std::move(job); }

    // The capture that could be shared now, also while it is paused or on its way back from a pause.
    std::optional<Uuid> currentSession() const;
    bool sharingLive() const { return liveHost_.has_value(); }
    bool paused() const { return paused_; }
    const std::optional<std::string>& liveError() const { return liveError_; }
    // Also while live audio that was left could not be removed.
    std::optional<std::string> audioError() const;

    // The user's answer for the current capture. A yes also retries what has failed.
    void chooseLive(bool allow);

private:
    Task<> install();
    void feedLiveAudio();
    bool isRecording() const;
    const RealtimeJobSnapshot* runningJob() const;
    bool isAllowed() const;
    bool wantsAudio() const;
    void reconcile();
    void retryCleanup();
    void withdraw(const AgentShareSettings& next);
    void startAudio();
    void startTranscript();
    void stopAudio();
    void stopLive();
    std::optional<std::string> excerpt();

    const ExecutorPtr executor_;
    AgentShareController& sharing_;
    const LibraryCaptures& captures_;
    const CaptureFlow& capture_;
    // The library's captures hand their sealed chunks to the live audio feed.
    bool feeding_ = false;
    std::function<const RealtimeJobSnapshot*()> liveJob_;
    std::optional<Uuid> session_;
    // The capture session of the last reconciliation, also when it is not shared.
    std::optional<Uuid> capturing_;
    std::optional<bool> sessionChoice_;
    bool paused_ = false;
    std::optional<std::string> liveError_;
    std::optional<std::string> audioError_;
    LiveTranscriptWindow window_;
    std::optional<LiveTranscriptHost> liveHost_;
    std::optional<LiveTranscriptHost> audioHost_;
};

} // namespace orvane
