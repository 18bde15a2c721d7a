#pragma once

#include "app/Observable.h"
#include "core/providers/ProviderConfiguration.h"
#include "local/capture/SourceCaptureTarget.h"

namespace orvane {

// The line that says how the running capture is transcribed.
struct LiveTranscriptionState {
    std::string caption;
    // Live work is in progress.
    bool isLive = false;
    // The engine hears the audio.
    bool isStreaming = false;
    // Live work was interrupted or has failed.
    bool hasFailed = false;

    bool operator==(const LiveTranscriptionState&) const = default;
};

// Live transcription as CaptureFlow needs it. It announces each change of state().
class LiveCapture : public Observable {
public:
    // The user wants to record with `configuration`, and has picked `target` unless it is the microphone alone.
    // Nothing records and no launch is pending. After the consent, where one is needed, the capture is started with
    // CaptureFlow::beginLaunch() and CaptureFlow::record().
    virtual void ask(ProviderConfiguration configuration, std::optional<SourceCaptureTarget> target) = 0;
    // The user has withdrawn a pending launch: drop the consent and cancel the session.
    virtual void withdraw() = 0;
    // Nothing when the capture has no live work.
    virtual std::optional<LiveTranscriptionState> state() const = 0;
    // What live work says of itself beside state(), for the page of the capture.
    virtual std::optional<std::string> pageNotice() const { return std::nullopt; }
};

} // namespace orvane
