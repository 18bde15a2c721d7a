#pragma once

#include "base/Task.h"
#include "local/capture/CaptureBufferQueue.h"

// The microphone as a recorder needs it. The recorder awaits these operations on its own executor, one at a time.
namespace orvane {

// noSoundServer: no sound server answered, so that no device could be looked for.
ORVANE_ENUM(CaptureInputError, noDevice, unsupportedFormat, noSoundServer);

class MicrophonePermissionClient {
public:
    virtual ~MicrophonePermissionClient() = default;

    virtual Task<MicrophonePermission> authorization() = 0;
    // Asks the user, and says whether access was granted.
    virtual Task<bool> request() = 0;
};

// Asks for access where that is still undecided. Nothing when the microphone may be used.
Task<std::optional<CaptureInterruption>> microphoneRefusal(std::shared_ptr<MicrophonePermissionClient> permission);

class MicrophoneBackend {
public:
    virtual ~MicrophoneBackend() = default;

    // Opens the microphone, attaches it to `queue` and feeds that from then on. Gives the device's format.
    // Fails with Error<CaptureInputError>. A stop that arrives meanwhile closes the queue and cancels the task.
    virtual Task<CaptureFormat> start(std::shared_ptr<CaptureBufferQueue> queue) = 0;
    // Closes the device. It may be called at any time, also twice or after a failed start. Destruction does the same.
    virtual Task<> stop() = 0;
};

} // namespace orvane
