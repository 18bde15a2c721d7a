/*
 * Turns the microphone permission into a reason not to record, or nothing, after a check for
 * cancellation.
 */
#include "local/capture/MicrophoneBackend.h"

namespace orvane {

Task<std::optional<CaptureInterruption>> microphoneRefusal(std::shared_ptr<MicrophonePermissionClient> permission) {
    const auto status = co_await permission->authorization();
    co_await checkCancelled();
    if (status == MicrophonePermission::authorized ||
        (status == MicrophonePermission::undetermined && co_await permission->request()))
        co_return std::nullopt;
    // A request that the user turned down also ends here, with the status still undetermined, and
    // counts as denied.
    co_return status == MicrophonePermission::restricted ? CaptureInterruption::restricted
                                                         : CaptureInterruption::denied;
}

} // namespace orvane
