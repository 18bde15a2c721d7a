#pragma once

namespace orvane {

class SummaryRequests;
class TitleGenerationController;
struct Workbench;

// The ways to ask for a summary or a title: the menu commands and their consent sheets.
void installSummaryCommands(Workbench& workbench, SummaryRequests& requests, TitleGenerationController& titles);

} // namespace orvane
