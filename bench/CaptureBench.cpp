#include "base/Bytes.h"
#include "base/Job.h"
#include "local/capture/CaptureRecorder.h"
#include "platform/files/Files.h"
#include "support/Bench.h"

#include <cmath>
#include <random>
#include <thread>

namespace orvane {
namespace {

constexpr int rate = 48'000;
constexpr int recordedSeconds = 2 * 3600;
constexpr int loopSeconds = 60;

// Something like speech in a room, so that the encoder has real work.
std::vector<float> makeLoop() {
    std::minstd_rand random;
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    std::vector<float> samples(rate * loopSeconds);
    for (std::size_t frame = 0; frame < samples.size(); ++frame) {
        const double time = static_cast<double>(frame) / rate;
        const double voice = std::sin(1100 * time + 60 * std::sin(3 * time)) * std::sin(9 * time);
        samples[frame] = static_cast<float>(0.3 * voice) + noise(random);
    }
    return samples;
}

struct Microphone final : MicrophoneBackend, MicrophonePermissionClient {
    Task<MicrophonePermission> authorization() override { co_return MicrophonePermission::authorized; }
    Task<bool> request() override { co_return true; }
    Task<CaptureFormat> start(std::shared_ptr<CaptureBufferQueue> runQueue) override {
        queue = std::move(runQueue);
        input = queue->attachInput({});
        co_return CaptureFormat();
    }
    Task<> stop() override { co_return; }

    void play(std::span<const float> samples) const {
        constexpr int tap = rate / 10;
        for (; !samples.empty(); samples = samples.subspan(tap)) {
            while (!queue->hasRoomFor(tap) && queue->isAccepting())
                std::this_thread::sleep_for(5ms);
            if (!queue->offerInput(input, {}, samples.first(tap)))
                throw std::runtime_error("the recording was interrupted");
        }
    }

    std::shared_ptr<CaptureBufferQueue> queue;
    CaptureBufferQueue::InputToken input = 0;
};

double referenceSeconds(const TemporaryFolder& folder, std::span<const float> loop) {
    const auto raw = folder / "loop.f32";
    replaceFile(raw, bytesOf(loop));
    return bench::cpuSeconds([&] {
        bench::runProgram({"ffmpeg", "-v", "error", "-stream_loop", std::to_string(recordedSeconds / loopSeconds - 1),
                           "-f", "f32le", "-ar", std::to_string(rate), "-ac", "1", "-i", raw, "-c:a", "aac", "-b:a",
                           "64k", folder / "reference.m4a"});
    });
}

// Audio that comes this fast gets ahead of the encoder, as a meeting's never does. The processor time counts here,
// but the wait is no part of stopping.
void waitForEncoder() {
    while (bench::cpuSeconds([] { std::this_thread::sleep_for(500ms); }) > 0.02) {
    }
}

void run() {
    const TemporaryFolder folder;
    const auto loop = makeLoop();
    const auto reference = referenceSeconds(folder, loop);

    const auto library = std::make_shared<CaptureLibrary>(std::make_shared<LocalLibrary>(folder / "Orvane"));
    const auto microphone = std::make_shared<Microphone>();
    const auto caller = makeSerialExecutor("bench");
    CaptureRecorder recorder(microphone, microphone, library, {.realtimeTee = std::make_shared<CaptureTee>()});
    spawn(caller, recorder.start(Uuid::random(), Uuid::random())).result().get();

    // The first minute loads the codecs.
    double memoryBefore = 0;
    double saving = 0;
    const auto cpu = bench::cpuSeconds([&] {
        microphone->play(loop);
        bench::resetPeakMemory();
        memoryBefore = bench::memoryMegabytes();
        for (int played = loopSeconds; played < recordedSeconds; played += loopSeconds)
            microphone->play(loop);
        waitForEncoder();
        bench::reportLimit("record two hours: memory growth", bench::peakMemoryMegabytes() - memoryBefore, 20, "MB");
        saving = bench::fastest(1, [&] {
            if (spawn(caller, recorder.stop({})).result().get().value().captureKind != CaptureSaveKind::complete)
                throw std::runtime_error("the recording is not complete");
        });
    });
    bench::reportRatio("record two hours: processor time / ffmpeg", cpu, reference, 1.5);
    bench::reportRatio("stop to saved / ffmpeg", saving, reference, 0.25);
}

} // namespace
} // namespace orvane

int main() {
    orvane::run();
}
