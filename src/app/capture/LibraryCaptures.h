#pragma once

#include "app/AppContext.h"
#include "base/Task.h"

namespace orvane {

class CaptureLibrary;

// Joins capturing to the opening of the library: what a crash left is recovered while the list shows the rest, and
// before anything can be recorded.
class LibraryCaptures {
public:
    explicit LibraryCaptures(const AppContext& context);

    // What recorders save into. Work that needs `storageAvailable`, and later install steps, can rely on it.
    const std::shared_ptr<CaptureLibrary>& library() const { return library_; }

private:
    Task<> recover();

    LibrarySession& session_;
    std::shared_ptr<CaptureLibrary> library_;
};

} // namespace orvane
