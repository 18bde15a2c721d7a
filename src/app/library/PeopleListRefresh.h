#pragma once

#include "app/AppContext.h"
#include "base/Task.h"

namespace orvane {

class Observable;

// Closing the people view owes the list one reload, since the names shown in it may have changed. The reload waits
// while people or speaker names are being changed, and happens at the first change of the speakers after which
// nothing is being changed any more.
class PeopleListRefresh : public QObject {
public:
    // `speakers` announces the changes; `changing` tells whether an edit of people or names runs.
    PeopleListRefresh(const AppContext& context, const Observable& speakers, std::function<bool()> changing);

    void peopleViewClosed();
    bool owed() const { return owed_.has_value(); }

private:
    void settle();

    const AppContext context_;
    const std::function<bool()> changing_;
    // The library for which the reload is owed.
    std::optional<const void*> owed_;
};

} // namespace orvane
