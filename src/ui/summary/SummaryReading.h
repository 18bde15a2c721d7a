#pragma once

#include "app/library/LibraryItem.h"
#include "app/speakers/MeetingSpeakers.h"
#include "ui/summary/SummaryTimeline.h"

#include <functional>
#include <set>

namespace orvane {

// What the rows and quotes of one SummaryFactsView show, and what they can ask for.
struct SummaryReading {
    struct Actions {
        std::function<void(const SummaryReference&)> seek;
        // Without it, to-dos have no boxes.
        std::function<void(const SummaryFact&, bool done)> setDone;
    };

    struct State {
        LibraryItemPtr item;
        // The transcript is no longer the one that the facts were drawn from.
        bool stale = false;
        // The ids of the ticked to-dos.
        std::set<std::string> done;
        bool todosEnabled = true;
        bool playerAvailable = false;
        // The speakers of the recording's analysis, for quotes that the provider did not attribute.
        std::shared_ptr<const MeetingSpeakers> roster;

        bool operator==(const State&) const = default;
    };

    const SummaryManifest manifest;
    const std::vector<SummaryFact> facts;
    const Actions actions;
    State state;
    SummaryTimeline timeline;
    bool canSeek = false;
};

} // namespace orvane
