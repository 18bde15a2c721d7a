#pragma once

namespace orvane {

class PlaybackController;
class SpeakerController;
class StoredSummaries;
class SummaryRequests;
struct Workbench;

// What the summary tab shows and asks of. All of it outlives the window.
struct SummaryModels {
    SummaryRequests& requests;
    StoredSummaries& stored;
    const PlaybackController& playback;
    const SpeakerController& speaker;
};

// The summary tab, and the sidebar's list of unfinished summaries.
void installSummaryPane(Workbench& workbench, const SummaryModels& models);

} // namespace orvane
