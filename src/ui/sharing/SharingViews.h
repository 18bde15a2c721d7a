#pragma once

class QWidget;

namespace orvane {

class AgentLinks;
class AgentShareController;
class LiveSharing;
class RealtimeController;
struct Workbench;

// The agent page of the settings, the share menus of a recording and of the one in progress, and agents' links.
void installSharingViews(Workbench& workbench, AgentShareController& sharing, LiveSharing& live, AgentLinks& links,
                         const RealtimeController& realtime);

QWidget* agentShareSettings(AgentShareController& sharing);

} // namespace orvane
