/*
 * Finds out whether sound can be used by trying to connect to the sound server, and keeps only the
 * outcome as a status.
 */
#include "app/capture/MicrophoneAccess.h"

#include "base/Error.h"
#include "base/Worker.h"
#include "platform/sound/SoundServer.h"

namespace orvane {

void MicrophoneAccess::check() {
    // A check made while another runs is dropped.
    if (!asking_.isRunning())
        asking_ = spawnLogged(executor_, ask());
}

Task<> MicrophoneAccess::ask() {
    const auto server = co_await attempt(runOnOwnThread(SoundServer::connect));
    if (server)
        set(status_, Status::authorized);
    else
        set(status_, isError(exceptionOf(server.error()), SoundError::denied) ? Status::denied : Status::unavailable);
}

} // namespace orvane
