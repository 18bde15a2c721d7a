#pragma once

namespace orvane {

class PlaybackController;
class ProviderSettingsController;
class SpeakerRequests;
struct Workbench;

// The speaker screens in the window: the review of a recording's speakers, the people library, the banner of
// speaker work and the speaker settings.
void installSpeakerViews(Workbench& workbench, SpeakerRequests& requests, PlaybackController& playback,
                         ProviderSettingsController& settings);

} // namespace orvane
