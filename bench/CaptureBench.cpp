/*
 * Measures the microphone recording path without a sound device. First a queue that nothing drains
 * is filled to find its memory bound; then a recorder takes two hours of looped speech from a fake
 * microphone, which pushes samples as fast as the queue has room, within the pace that the
 * benchmark sets. The recording must end as a complete one to count.
 */
#include "base/Job.h"
#include "local/capture/CaptureRecorder.h"
#include "platform/files/Files.h"
#include "support/Bench.h"
#include "support/Recording.h"

#include <thread>

namespace orvane {
namespace {

struct Microphone final : MicrophoneBackend, MicrophonePermissionClient {
    Task<MicrophonePermission> authorization() override { co_return MicrophonePermission::authorized; }
    Task<bool> request() override { co_return true; }
    Task<CaptureFormat> start(std::shared_ptr<CaptureBufferQueue> runQueue) override {
        queue = std::move(runQueue);
        // Later offers carry this token, so play may run only after the recorder has called start.
        input = queue->attachInput({});
        co_return CaptureFormat();
    }
    Task<> stop() override { co_return; }

    void play(std::span<const float> samples) const {
        constexpr int tap = bench::recordingRate / 10;
        // A tap is a tenth of a second, and ten make a second, which is why the pace check below
        // multiplies by 10. The samples must be a whole number of taps long: first and subspan may
        // not reach past the end of the span.
        for (int taps = 1; !samples.empty(); samples = samples.subspan(tap), ++taps) {
            // A starved recorder looks idle as well.
            while (!queue->hasRoomFor(tap) && queue->isAccepting())
                std::this_thread::sleep_for(5ms);
            // The wait above also ends when the queue stops accepting, so that a recording that
            // broke off with a full queue cannot keep play sleeping forever.
            if (!queue->offerInput(input, {}, samples.first(tap)))
                throw std::runtime_error("the recording was interrupted");
            if (taps % (bench::pacedSeconds * 10) == 0)
                bench::keepPace();
        }
    }

    std::shared_ptr<CaptureBufferQueue> queue;
    CaptureBufferQueue::InputToken input = 0;
};

// What the queue holds at most, while the disk lags: two minutes of the microphone.
void measureQueueBound() {
    const auto before = bench::memoryMegabytes();
    CaptureBufferQueue queue(Uuid::random());
    const auto input = queue.attachInput({});
    const std::vector<float> tap(bench::recordingRate / 10, 0.1f);
    // The loop ends at the first tap for which there is no room or which the queue refuses.
    while (queue.hasRoomFor(std::ssize(tap)) && queue.offerInput(input, {}, tap)) {
    }
    bench::reportLimit("record: a full queue's memory", bench::memoryMegabytes() - before, 25, "MB");
}

void run() {
    measureQueueBound();
    const TemporaryFolder folder;
    const auto loop = bench::speechLoop();
    const auto reference = bench::referenceEncoding(folder, loop);

    const auto library = std::make_shared<CaptureLibrary>(std::make_shared<LocalLibrary>(folder / "Orvane"));
    const auto microphone = std::make_shared<Microphone>();
    const auto caller = makeSerialExecutor("bench");
    // One object is both the backend and the permission client, so play feeds the queue that this
    // recorder handed to start.
    CaptureRecorder recorder(microphone, microphone, library, {.realtimeTee = std::make_shared<CaptureTee>()});
    spawn(caller, recorder.start(Uuid::random(), Uuid::random())).result().get();

    const auto save = [&] {
        // A result without a captureKind compares unequal to complete and throws as well.
        if (spawn(caller, recorder.stop({})).result().get().value().captureKind != CaptureSaveKind::complete)
            throw std::runtime_error("the recording is not complete");
    };
    bench::measureRecording("record two hours", reference, [&] { microphone->play(loop); }, save);
}

} // namespace
} // namespace orvane

int main() {
    orvane::run();
}
