/*
 * Pays the owed reload from settle(), which runs when the people view closes and at each change of
 * the speakers.
 */
#include "app/library/PeopleListRefresh.h"

#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"

namespace orvane {

PeopleListRefresh::PeopleListRefresh(const AppContext& context, const Observable& speakers,
                                     std::function<bool()> changing)
    : context_(context), changing_(std::move(changing)) {
    speakers.onChange(this, [this] { settle(); });
}

void PeopleListRefresh::peopleViewClosed() {
    owed_ = context_.session.library().get();
    settle();
}

void PeopleListRefresh::settle() {
    if (!owed_)
        return;
    // The debt is an address that is only compared, and one owed for another library is dropped.
    if (*owed_ != context_.session.library().get())
        return owed_.reset();
    if (changing_())
        return;
    owed_.reset();
    context_.browser.requestRefresh();
}

} // namespace orvane
