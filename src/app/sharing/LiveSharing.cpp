#include "app/sharing/LiveSharing.h"

#include "agent_share/SharedDirectory.h"
#include "app/FailureCause.h"
#include "app/LibrarySession.h"
#include "app/capture/CaptureFlow.h"
#include "app/capture/LibraryCaptures.h"
#include "app/sharing/AgentShareController.h"
#include "base/Json.h"
#include "base/Log.h"
#include "core/summary/TranscriptExcerpt.h"
#include "local/capture/CaptureLibrary.h"
#include "local/sharing/AgentShareSync.h"

#include <cmath>

namespace orvane {
namespace {

// A resume asks for the input again, and so passes through `requesting` with the format that the capture began with.
// It is still the same capture, on its way back from a pause.
bool isUnderway(const CaptureSnapshot& capture) {
    using enum CaptureStatus;
    return isOneOf(capture.status, recording, paused) || (capture.status == requesting && capture.format);
}

} // namespace

LiveSharing::LiveSharing(const AppContext& context, AgentShareController& sharing, const LibraryCaptures& captures,
                         CaptureFlow& capture)
    : executor_(context.executor), sharing_(sharing), captures_(captures), capture_(capture) {
    context.session.addStep(InstallStep::agentShare, [this] { return install(); });
    sharing.onChange(this, [this] {
        feedLiveAudio();
        reconcile();
    });
    capture.onChange(this, [this] { reconcile(); });
    sharing.beforeUpdate([this](const AgentShareSettings& next) { withdraw(next); });
    connect(&capture, &CaptureFlow::aboutToStop, this, [this] { chooseLive(false); });
}

Task<> LiveSharing::install() {
    feeding_ = false;
    feedLiveAudio();
    co_return;
}

// Once there is a publisher, which a retry may make later in the run.
void LiveSharing::feedLiveAudio() {
    if (feeding_ || !sharing_.available() || !captures_.library())
        return;
    feeding_ = true;
    captures_.library()->setLiveAudioHandler([feed = sharing_.sync()->liveAudio()](const SealedCaptureChunk& chunk) {
        feed->submit({chunk.session,
                      chunk.title,
                      int(std::lround(chunk.format.sampleRate())),
                      int(chunk.format.channels()),
                      chunk.start,
                      chunk.frames,
                      {chunk.fingerprint, "caf", [chunk] { return chunk.open(); }}});
    });
}

std::optional<Uuid> LiveSharing::currentSession() const {
    const auto& snapshot = capture_.controller().snapshot();
    if (!isUnderway(snapshot))
        return std::nullopt;
    if (sharing_.settings().shareAudio)
        return snapshot.sessionID;
    // Without audio there is only text to share, for as long as the transcription runs, pauses included.
    const auto* job = runningJob();
    return job && job->origin.captureSessionID == snapshot.sessionID ? snapshot.sessionID : std::nullopt;
}

std::optional<std::string> LiveSharing::audioError() const {
    return audioError_ ? audioError_ : sharing_.leftoverLiveAudio();
}

bool LiveSharing::isRecording() const {
    return capture_.controller().snapshot().status == CaptureStatus::recording;
}

// Paused or not: whether the recording is paused is for the capture to say. The job's phase follows it only once the
// job's store has written it, which a busy disk holds up for longer than a resume takes.
const RealtimeJobSnapshot* LiveSharing::runningJob() const {
    const auto* job = liveJob_ ? liveJob_() : nullptr;
    return job && isOneOf(job->phase, RealtimePhase::streaming, RealtimePhase::paused) ? job : nullptr;
}

bool LiveSharing::isAllowed() const {
    return session_ && currentSession() == session_ && sharing_.available() &&
           sharing_.settings().allowsLive(sessionChoice_);
}

bool LiveSharing::wantsAudio() const {
    return isAllowed() && sharing_.settings().shareAudio && !audioError_ && isRecording();
}

void LiveSharing::chooseLive(bool allow) {
    // A no also holds while there is nothing to share yet.
    const auto id = allow ? currentSession() : capture_.controller().snapshot().sessionID;
    if (!id)
        return;
    if (id != session_ || !allow)
        stopLive();
    session_ = id;
    sessionChoice_ = allow;
    set(liveError_, std::nullopt);
    set(audioError_, std::nullopt);
    reconcile();
}

void LiveSharing::reconcile() {
    if (sharing_.updatingSettings())
        return;
    set(paused_, !isRecording());
    if (const auto id = currentSession(); id && id != session_) {
        stopLive();
        session_ = id;
        sessionChoice_.reset();
        set(liveError_, std::nullopt);
        set(audioError_, std::nullopt);
    }
    retryCleanup();
    if (!isAllowed() || liveError_)
        return stopLive();
    if (!wantsAudio())
        stopAudio();
    else if (!audioHost_)
        startAudio();
    if (!liveHost_)
        startTranscript();
}

// What an earlier session left is removed before the next one can publish its own.
void LiveSharing::retryCleanup() {
    const auto& snapshot = capture_.controller().snapshot();
    const bool capturing = isOneOf(snapshot.status, CaptureStatus::recording, CaptureStatus::paused);
    const auto id = capturing ? snapshot.sessionID : std::nullopt;
    if (id && id != std::exchange(capturing_, id))
        sharing_.removeLeftoverLiveAudio();
}

void LiveSharing::withdraw(const AgentShareSettings& next) {
    if (next.shareAudio != sharing_.settings().shareAudio)
        set(audioError_, std::nullopt);
    if (!next.shareAudio)
        stopAudio();
    if (!next.allowsLive(sessionChoice_)) {
        stopLive();
        sessionChoice_ = false;
    }
}

void LiveSharing::startAudio() {
    const AgentShareSync& sync = *sharing_.sync();
    const auto started = outcomeOf([&] {
        audioHost_.emplace(sync.directory(), LiveSocket::audioName, mcpProgram(), executor_,
                           [this, &sync] { return wantsAudio() ? sync.liveAudio()->bytes() : std::nullopt; });
        sync.liveAudio()->start(*session_, sync.directory());
    });
    if (!started) {
        const std::exception& error = exceptionOf(started.error());
        logWarning("sharing", "live audio did not start: {}", error.what());
        stopAudio();
        set(audioError_, shareDirectoryFailure("实时音频未启动", error, "请检查共享目录的权限"));
    }
}

void LiveSharing::startTranscript() {
    const auto started = outcomeOf([this] {
        liveHost_.emplace(sharing_.sync()->directory(), LiveSocket::transcriptName, mcpProgram(), executor_,
                          [this] { return excerpt(); });
    });
    if (!started) {
        const std::exception& error = exceptionOf(started.error());
        logWarning("sharing", "live sharing did not start: {}", error.what());
        stopLive();
        liveError_ = shareDirectoryFailure("实时共享未启动", error, "请检查共享目录的权限");
    }
    notify();
}

void LiveSharing::stopAudio() {
    if (!audioHost_)
        return;
    audioHost_.reset();
    if (const auto stopped = outcomeOf([this] { sharing_.sync()->liveAudio()->stop(); }); !stopped) {
        const std::exception& error = exceptionOf(stopped.error());
        logWarning("sharing", "live audio was not removed: {}", error.what());
        set(audioError_, liveAudioCleanupFailure(error));
        sharing_.noteLeftoverLiveAudio(*audioError_);
    }
}

void LiveSharing::stopLive() {
    stopAudio();
    if (!liveHost_)
        return;
    liveHost_.reset();
    window_ = {};
    notify();
}

std::optional<std::string> LiveSharing::excerpt() {
    if (!isAllowed()) {
        window_ = {};
        return std::nullopt;
    }
    // Nothing is read during a pause, but the window stays, so that an agent's cursor goes on where it was once the
    // recording resumes. A new run of the transcription starts a new window by itself.
    const auto* job = isRecording() ? runningJob() : nullptr;
    if (!job)
        return std::nullopt;
    const auto& document = job->document;
    if (document.origin.captureSessionID != session_) {
        window_ = {};
        return std::nullopt;
    }
    const auto recent = TranscriptExcerpt::ofLive(document.sentences, document.origin);
    std::vector<LiveTranscriptWindow::Sentence> sentences;
    for (std::size_t index = 0; index < recent.lines.size(); ++index)
        sentences.push_back(
            {recent.liveSentenceIDs.at(index), recent.lines[index].startSeconds, recent.lines[index].text});
    return encodeJson(window_.snapshot(*session_, document.origin.runID, sentences, recent.truncated));
}

} // namespace orvane
