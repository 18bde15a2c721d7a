/*
 * Plays a microphone whose permission, failure and hanging are set by the test, and feeds sounds
 * into the capture queue block by block. start() must have run before play() or plugIn(), since it
 * supplies the queue.
 */
#include "support/local/ScriptedMicrophone.h"

#include "support/base/Testing.h"

namespace orvane::test {

Task<bool> ScriptedMicrophone::request() {
    co_await hangIfAsked();
    co_return grantsRequest;
}

Task<CaptureFormat> ScriptedMicrophone::start(std::shared_ptr<CaptureBufferQueue> queue) {
    co_await hangIfAsked();
    // Thrown before the queue is taken, so a failed start does not mark the microphone open.
    if (failure)
        throw Error(*failure);
    queue_ = std::move(queue);
    input_ = queue_->attachInput(format);
    open_ = true;
    co_return format;
}

Task<> ScriptedMicrophone::stop() {
    open_ = false;
    co_return;
}

Task<> ScriptedMicrophone::hangIfAsked() {
    if (!hangs)
        co_return;
    waiting_ = true;
    const Future<> never;
    // Nothing completes this future, so only cancellation ends the wait.
    co_await never.cancellable();
}

bool ScriptedMicrophone::play(const Sound& sound) {
    const CaptureFormat played(sound.format.sampleRate, sound.format.channels);
    const auto frames = CaptureBufferQueue::recommendedTapFrames(played);
    for (auto samples = std::span(sound.samples); !samples.empty();) {
        const auto block =
            samples.first(std::min(samples.size(), static_cast<std::size_t>(frames * played.channels())));
        // Waits for a full block's room, even for a shorter last block, and gives up once the
        // queue stops accepting.
        if (!waitUntil([&] { return queue_->hasRoomFor(frames) || !queue_->isAccepting(); }) ||
            !queue_->offerInput(input_, played, block))
            return false;
        samples = samples.subspan(block.size());
    }
    return true;
}

void ScriptedMicrophone::plugIn(const CaptureFormat& deviceFormat, std::string name) {
    // Later blocks from play() are offered under this new input.
    input_ = queue_->attachInput(deviceFormat, std::move(name));
}

} // namespace orvane::test
