#pragma once

#include "app/post/PostConsent.h"
#include "base/Task.h"
#include "core/hosted/ManagedFailure.h"

namespace orvane {

struct PostServices;

struct PostConsentRequest {
    Uuid recordingID;
    // A job of that recording, to run again or to continue.
    std::optional<Uuid> retryJob;
    // The on-device model to use while the settings have never been saved.
    std::optional<LocalPostModel> initialLocal;
    // Asks also where an installed on-device model could start at once.
    bool chooseModel = false;
};

// What became of a request: a consent, the reason why there is none, or neither when there is nothing to do.
struct PostConsentAnswer {
    std::optional<PostConsent> consent;
    // False when nothing leaves this computer and there is nothing to choose.
    bool needsConfirmation = true;
    std::optional<std::string> notice;
    std::optional<ManagedFailure> managedFailure;
};

// Settles what the job would run on, and checks what that route needs. It writes and sends nothing, and never throws.
Task<PostConsentAnswer> preparePostConsent(PostServices& services, PostConsentRequest request);

} // namespace orvane
