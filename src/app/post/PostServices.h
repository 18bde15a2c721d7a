#pragma once

#include "base/Worker.h"
#include "local/post/PostTranscriptionStore.h"
#include "local/post/PostTransport.h"

namespace orvane {

class LocalPostModels;
class ManagedClient;

// What transcriptions are prepared and run with. Main thread only.
struct PostServices {
    explicit PostServices(NetworkRoute network) : transport(std::move(network)) {}

    const PostTransport transport;
    // These three are set together, once the library is open.
    std::shared_ptr<LocalLibrary> library;
    std::shared_ptr<ProviderSettingsStore> providers;
    std::unique_ptr<PostTranscriptionStore> store;
    // Null where that route is not available.
    LocalPostModels* localModels = nullptr;
    std::shared_ptr<ManagedClient> managedClient;
    // Makes every call on the store, so their results arrive in the order in which the store took them: a snapshot
    // never overtakes the cancellation of its job.
    Worker worker{"post"};
};

} // namespace orvane
