#pragma once

#include "agent_share/ShareRecords.h"

#include <stop_token>

namespace orvane {

class LocalLibrary;

// Everything that agents may see now; nothing while sharing is off. Each recording is a read of its own, so that
// others get at the database meanwhile. A transcript, summary or name that is damaged is left out. Blocking.
std::optional<ShareSnapshot> agentShareSnapshot(const LocalLibrary& library, const std::stop_token& stop = {});

} // namespace orvane
