#pragma once

#include "app/AppContext.h"
#include "app/Observable.h"
#include "base/Future.h"
#include "local/capture/CaptureRemnants.h"

namespace orvane {

class LibraryCaptures;
class RecordingActions;

// The pieces of interrupted captures that recovery has left, newest first. It is read when the library opens, and
// again after each deletion of pieces or of recordings.
class CaptureRemnantList : public Observable {
public:
    CaptureRemnantList(const AppContext& context, const LibraryCaptures& captures, RecordingActions& actions);

    const std::vector<CaptureRemnant>& remnants() const { return remnants_; }

    // Refused unless recordings can be managed. Saved recordings are not touched.
    void discard(std::vector<Uuid> ids);
    // The last discard was refused or left something.
    bool discardFailed() const { return discardFailed_; }
    // What kept the last discard from the library as a whole, where that is known: a full or read-only disk, or
    // another program's hold.
    const std::optional<std::string>& discardCause() const { return discardCause_; }

private:
    Task<> reload();
    Task<std::optional<std::string>> reloadAfterAction();
    Task<> remove(std::vector<Uuid> ids, ScopeExit mutating);

    const AppContext context_;
    const LibraryCaptures& captures_;
    std::vector<CaptureRemnant> remnants_;
    bool discardFailed_ = false;
    std::optional<std::string> discardCause_;
};

} // namespace orvane
