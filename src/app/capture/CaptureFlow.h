#pragma once

#include "app/capture/CaptureController.h"
#include "app/capture/LiveCapture.h"
#include "app/capture/SourcePickerController.h"

namespace orvane {

class LibraryCaptures;
class ProviderSettings;

// Recording as the user knows it: from the record button, through the source picker, to the saved and selected
// recording. It also stops and saves for the quiet limit, the quit gate and the closing window, and puts a capture's
// troubles on the notice line. Its changed() covers the controller's. A request that is not possible now is ignored.
class CaptureFlow : public Observable {
    Q_OBJECT

public:
    CaptureFlow(const AppContext& context, const LibraryCaptures& captures, const ProviderSettings& providers);

    CaptureController& controller() { return controller_; }
    const CaptureController& controller() const { return controller_; }
    SourcePickerController& sourcePicker() { return sourcePicker_; }

    // The sources of the next capture.
    CaptureSourceMode captureSourceMode() const { return sourceMode_; }
    void setCaptureSourceMode(CaptureSourceMode mode);
    // Those of the running capture, or else of the next.
    std::string_view captureSourceLabel() const;
    std::string captureAvailabilityHelp() const;

    void startCapture();
    bool canPauseCapture() const;
    void toggleCapturePause();
    bool canStopCapture() const;
    // A launch is pending and nothing records yet, so a stop only withdraws it.
    bool isPreparing() const { return launch_ && !controller_.isBusy(); }
    // `afterQuiet` is the seconds of quiet that caused it.
    void stopCapture(std::optional<double> afterQuiet = std::nullopt);
    bool savingCapture() const;

    // What the recording in progress will be saved as.
    const std::string& liveRecordingTitle() const { return title_; }
    void setLiveRecordingTitle(std::string title) { set(title_, std::move(title)); }
    std::string_view captureStatus() const;
    LiveTranscriptionState liveTranscription() const;
    // A line of live transcription's own that liveTranscription() does not already say.
    std::optional<std::string> liveNotice() const;
    // How the capture in progress is transcribed, live or afterwards.
    const std::optional<ProviderConfiguration>& recordingConfiguration() const { return configuration_; }

    // The rest is for live transcription. Without it, every capture records audio alone.
    // `live` must outlive the main executor's jobs.
    void setLiveCapture(LiveCapture& live);
    // The ticket of a new launch, which stays pending until it is finished or withdrawn; nothing while a capture is
    // active or the library is not at rest.
    std::optional<Uuid> beginLaunch(std::optional<ProviderConfiguration> configuration);
    // Starts the capture, finishes the launch and gives the outcome: an idle snapshot when the launch was withdrawn.
    Task<CaptureSnapshot> record(Uuid ticket, std::optional<SourceCaptureTarget> target, Uuid sessionID,
                                 std::shared_ptr<CaptureTee> realtimeTee);
    // For a launch that will not record. It never ends a later one.
    void finishLaunch(Uuid ticket);

Q_SIGNALS:
    // At once, before anything is stopped or withdrawn.
    void aboutToStop();
    // The recording is listed and selected, and the capture is no longer active.
    void saved(const orvane::LocalRecording& recording);

private:
    std::optional<ProviderConfiguration> configurationForCapture() const;
    bool goesLive(const std::optional<ProviderConfiguration>& configuration) const;
    Task<> launch(Uuid ticket, CaptureSourceMode mode);
    void setLaunch(std::optional<Uuid> ticket);
    void withdrawLaunch();
    Task<> save(std::optional<double> afterQuiet, ScopeExit saving);
    Task<std::optional<std::string>> present(LocalRecording recording);
    void tellOfTrouble(const CaptureSnapshot& previous);

    const AppContext context_;
    const LibraryCaptures& captures_;
    const ProviderSettings& providers_;
    CaptureController controller_;
    SourcePickerController sourcePicker_;
    LiveCapture* live_ = nullptr;
    CaptureSourceMode sourceMode_ = CaptureSourceMode::microphone;
    std::optional<Uuid> launch_;
    Job<> launching_;
    std::string title_;
    std::string offeredTitle_; // Until the user types another.
    std::optional<ProviderConfiguration> configuration_;
    // Why the live transcription that was chosen does not run.
    std::optional<std::string> fallback_;
};

} // namespace orvane
