#pragma once

#include "app/AppContext.h"
#include "app/Observable.h"
#include "base/Job.h"
#include "local/library/LocalRecording.h"
#include "local/library/WaveformSnapshot.h"

namespace orvane {

class PlaybackController;

// Follows the selection: puts the selected recording into the player and gets its waveform, both at once.
// Nothing is loaded during a capture, in recently deleted, or for audio that is known to be unusable.
class SelectionAudio : public Observable {
public:
    SelectionAudio(const AppContext& context, PlaybackController& playback);

    bool audioLoading() const { return audioLoading_; }
    bool waveformLoading() const { return waveformLoading_; }
    // From 0 to 1. Absent unless the waveform is being computed.
    std::optional<double> waveformProgress() const { return waveformProgress_; }
    const std::optional<WaveformSnapshot>& waveform() const { return waveform_; }

    // Empties the player and drops the waveform and any load that is under way. The selection stays.
    void clear();

private:
    void prepareSelection();
    Task<> loadAudio(LocalRecording recording, Uuid playerToken);
    Task<> loadWaveform(Uuid id);
    void endWaveform();
    void fail(const std::exception& error);

    const AppContext context_;
    PlaybackController& playback_;
    Job<> audioJob_;
    Job<> waveformJob_;
    bool audioLoading_ = false;
    bool waveformLoading_ = false;
    std::optional<double> waveformProgress_;
    std::optional<WaveformSnapshot> waveform_;
};

} // namespace orvane
