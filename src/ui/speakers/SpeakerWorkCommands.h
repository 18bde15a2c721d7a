#pragma once

namespace orvane {

class ExportFlow;
class SpeakerRequests;
struct Workbench;

// The menu commands that analyse, stop and export the selected recording's speakers, and the question before an
// analysis is replaced.
void installSpeakerWorkCommands(Workbench& workbench, SpeakerRequests& requests, ExportFlow& exports);

} // namespace orvane
