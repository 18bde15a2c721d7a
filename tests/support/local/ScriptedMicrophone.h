#pragma once

#include "local/capture/MicrophoneBackend.h"
#include "support/platform/TestAudio.h"

#include <atomic>

namespace orvane::test {

// A microphone that hears what the test plays, and answers for its own permission.
// Set the fields before the recorder is asked to start or resume.
class ScriptedMicrophone final : public MicrophoneBackend, public MicrophonePermissionClient {
public:
    MicrophonePermission permission = MicrophonePermission::authorized;
    bool grantsRequest = true;
    CaptureFormat format;
    std::optional<CaptureInputError> failure;
    // Has request() and start() wait until they are cancelled.
    bool hangs = false;

    Task<MicrophonePermission> authorization() override { co_return permission; }
    Task<bool> request() override;
    Task<CaptureFormat> start(std::shared_ptr<CaptureBufferQueue> queue) override;
    Task<> stop() override;

    // Offers `sound` as fast as the queue has room, and says whether all of it was taken.
    bool play(const Sound& sound);
    // Attaches another device to the running capture.
    void plugIn(const CaptureFormat& deviceFormat, std::string name);

    // Of the latest start.
    CaptureBufferQueue& queue() const { return *queue_; }
    CaptureBufferQueue::InputToken input() const { return input_; }
    bool isOpen() const { return open_; }
    bool isWaiting() const { return waiting_; }

private:
    Task<> hangIfAsked();

    std::shared_ptr<CaptureBufferQueue> queue_;
    CaptureBufferQueue::InputToken input_ = 0;
    std::atomic<bool> open_ = false;
    std::atomic<bool> waiting_ = false;
};

} // namespace orvane::test
