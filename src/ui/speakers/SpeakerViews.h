#pragma once

namespace orvane {

class PeopleListRefresh;
class PlaybackController;
class ProviderSettingsController;
class SpeakerRequests;
struct Workbench;

// The speaker screens in the window: the review of a recording's speakers, the people library, the banner of
// speaker work and the speaker settings. Closing the people library owes the list a reload through `peopleRefresh`.
void installSpeakerViews(Workbench& workbench, SpeakerRequests& requests, PlaybackController& playback,
                         ProviderSettingsController& settings, PeopleListRefresh& peopleRefresh);

} // namespace orvane
