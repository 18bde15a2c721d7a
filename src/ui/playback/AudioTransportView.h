#pragma once

#include "ui/kit/Surfaces.h"
#include "ui/shell/Workbench.h"

namespace orvane {

class PlaybackController;
class SelectionAudio;

// The player bar: the waveform or why there is none, an error, the time, the play buttons and Workbench::playerTools.
class AudioTransportView : public Card {
public:
    AudioTransportView(Workbench& workbench, const SelectionAudio& audio, PlaybackController& playback);

private:
    QWidget* makeWaveformArea();
    QWidget* makeLoadingBadge();
    QLayout* makeTime();
    QWidget* makePlayButton();
    QWidget* makeSkipButton(std::string_view symbol, const std::string& name, double seconds);
    QWidget* makeSpeedMenu();
    QWidget* makeEnhancementButton();

    const LibraryBrowser& browser_;
    const SelectionAudio& audio_;
    PlaybackController& playback_;
};

// The player bar, and the mark on the row that is in the player.
void installPlaybackViews(Workbench& workbench, const SelectionAudio& audio, PlaybackController& playback);

} // namespace orvane
