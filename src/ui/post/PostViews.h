#pragma once

namespace orvane {

class PostRequests;
struct Workbench;

// The transcription's commands, menu entries, consent sheet and banners, and the sidebar's way back to its job.
void installPostViews(Workbench& workbench, PostRequests& requests);

// Opens the settings where transcription is configured.
void openPostSettings(const Workbench& workbench, PostRequests& requests);

} // namespace orvane
