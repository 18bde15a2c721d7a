#pragma once

#include "app/ActivityFacts.h"
#include "app/Observable.h"
#include "base/ScopeExit.h"

namespace orvane {

// Where features tell each other what they are doing, so that none needs to know another.
// Ask with the rules of app/Admission.h: `canImport(activity.facts())`.
class Activity : public Observable {
public:
    const ActivityFacts& facts() const { return facts_; }

    // `activity.update([&](ActivityFacts& facts) { facts.summaryBusy = busy_; });`
    template <class Edit>
    void update(Edit&& edit) {
        auto edited = facts_;
        edit(edited);
        set(facts_, std::move(edited));
    }

    void setFlag(bool ActivityFacts::* flag, bool value) { set(facts_.*flag, value); }

    // Raises `flag` until the result is dropped. Take it when the work is admitted and move it into the coroutine:
    // a job starts only on a later turn. Holds of one flag do not nest.
    ScopeExit hold(bool ActivityFacts::* flag) {
        setFlag(flag, true);
        return ScopeExit([this, flag] { setFlag(flag, false); });
    }

private:
    ActivityFacts facts_;
};

} // namespace orvane
