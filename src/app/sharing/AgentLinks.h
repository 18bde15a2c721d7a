#pragma once

#include "app/AppContext.h"
#include "base/Task.h"
#include "core/sharing/AgentTexts.h"

namespace orvane {

class AgentShareController;
class PlaybackController;

// Opens the links in agents' results. A link reaches only a recording that is shared.
class AgentLinks {
public:
    AgentLinks(const AppContext& context, AgentShareController& sharing, PlaybackController& playback);

    // A malformed link is dropped. One that comes while the library opens waits for it.
    void open(std::string_view url);

private:
    Task<> install();
    Task<> follow(AgentLink link);
    Task<> seekOnceLoaded(Uuid id, double time);

    const AppContext context_;
    AgentShareController& sharing_;
    PlaybackController& playback_;
    bool installed_ = false;
    std::optional<AgentLink> waiting_;
};

} // namespace orvane
