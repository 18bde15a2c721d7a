#pragma once

namespace orvane {

class PlaybackController;
class StoredSummaries;
class SummaryRequests;
struct Workbench;

// What the summary tab shows and asks of. All of it outlives the window.
struct SummaryModels {
    SummaryRequests& requests;
    StoredSummaries& stored;
    const PlaybackController& playback;
};

// The summary tab, and the sidebar's list of unfinished summaries.
void installSummaryPane(Workbench& workbench, const SummaryModels& models);

} // namespace orvane
