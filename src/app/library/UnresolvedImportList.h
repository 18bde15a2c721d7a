#pragma once

#include "app/AppContext.h"
#include "app/Observable.h"
#include "base/Future.h"
#include "local/library/ImportRecovery.h"

namespace orvane {

// The imports that recovery could neither finish nor undo, oldest first, so that the user can see and discard them.
// It is read when the library opens, and again after each discard.
class UnresolvedImportList : public Observable {
public:
    explicit UnresolvedImportList(const AppContext& context);

    const std::vector<UnresolvedImport>& imports() const { return imports_; }

    // Refused unless recordings can be managed. Only what an import left in the library goes.
    void discard(std::vector<Uuid> ids);
    // The last discard was refused or left something.
    bool discardFailed() const { return discardFailed_; }
    // What kept the last discard from the library as a whole, where that is known: a full or read-only disk, or
    // another program's hold.
    const std::optional<std::string>& discardCause() const { return discardCause_; }

private:
    Task<> reload();
    Task<> remove(std::vector<Uuid> ids, ScopeExit mutating);

    const AppContext context_;
    std::vector<UnresolvedImport> imports_;
    bool discardFailed_ = false;
    std::optional<std::string> discardCause_;
};

} // namespace orvane
