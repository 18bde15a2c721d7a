/*
 * Measures what recording two sources at once costs, against encoding the same sound directly, and
 * how much memory a full queue takes. The recorder is handed `Sources` both as its backend and as
 * its permission client; start() keeps the recorder's queue and epoch there, and play() then
 * pushes blocks from two simulated devices into that queue. play() therefore needs a started
 * recorder, and it runs on its caller's thread, waiting whenever the queue has no room.
 */
#include "local/capture/SourceCaptureRecorder.h"
#include "platform/sound/ClockedTrack.h"
#include "support/Bench.h"
#include "support/Recording.h"

#include <thread>

namespace orvane {
namespace {

constexpr int rate = bench::recordingRate;
// Twenty milliseconds, so fifty blocks make a second; seconds become blocks below through `* rate
// / blockFrames`.
constexpr int blockFrames = rate / 50;

// A source whose own clock runs `ppm` fast, held to the system's as the real backend holds it.
struct Device {
    CaptureSourceRole role;
    int channels;
    double ppm;
    std::vector<float> loop = bench::speechLoop(channels, channels);
    ClockedTrack track{{rate, channels}, Instant()};
    // In frames, not samples, and never wrapped: only the offset into the loop wraps, while the
    // time given to the track has to keep growing.
    std::int64_t played = 0;
    // Taken into again for each offer, as the real backend does.
    std::vector<float> block = std::vector<float>(static_cast<std::size_t>(blockFrames * channels));

    // The next block of the track.
    std::span<const float> read() {
        std::ranges::fill(block, 0.0f);
        // At 50 ppm a second's worth of frames is stamped 0.99995 s, so a block spans slightly
        // under 20 ms and a read can now and then need two of them; at -50 ppm it can need none.
        // The loop has to hold a whole number of blocks, or the last subspan would run past its
        // end.
        while (track.end() < track.position() + blockFrames) {
            const auto offset = static_cast<std::size_t>(played * channels) % loop.size();
            played += blockFrames;
            track.append(std::span(loop).subspan(offset, block.size()),
                         fromSeconds(static_cast<double>(played) / rate / (1 + ppm / 1e6)));
        }
        track.takeInto(block);
        return block;
    }
};

struct Sources final : SourceCaptureBackend, MicrophonePermissionClient {
    Task<MicrophonePermission> authorization() override { co_return MicrophonePermission::authorized; }
    Task<bool> request() override { co_return true; }
    Task<> start(std::shared_ptr<SourceCaptureBuffer> epochQueue, Uuid id) override {
        queue = std::move(epochQueue);
        epoch = id;
        // The epoch is opened before play() offers anything under it. One block of each source is
        // already offered when the task completes.
        queue->beginEpoch(epoch, 0);
        co_return play(1);
    }
    Task<> stop() override { co_return; }

    void play(int blocks) {
        for (; blocks > 0; --blocks) {
            // Counted across calls, the block from start() included, so the pace carries over from
            // one play() to the next.
            if (++given % (bench::pacedSeconds * rate / blockFrames) == 0)
                bench::keepPace();
            // Both sources advance by one block a turn, so neither runs ahead. The wait for room
            // also ends once the queue stops accepting, since a recording that has ended might
            // never make room again.
            for (auto* device : {&microphone, &application}) {
                // A starved recorder looks idle as well.
                while (!queue->hasRoomFor(device->role, blockFrames) && queue->snapshot().accepting)
                    std::this_thread::sleep_for(20ms);
                const CaptureFormat format(rate, device->channels);
                // Taken before read(), which moves the track's position past the block.
                const auto time = SourceCaptureMath::duration(device->track.position(), format);
                if (!queue->offerBuffer(device->role, epoch, time, format, device->read()))
                    throw std::runtime_error("the recording was interrupted");
            }
        }
    }

    // A hundred ppm apart: after an hour one device has played 0.18 s more than the system's clock
    // and the other 0.18 s less.
    Device microphone{CaptureSourceRole::microphone, 1, 50};
    Device application{CaptureSourceRole::system, 2, -50};
    std::shared_ptr<SourceCaptureBuffer> queue;
    Uuid epoch;
    std::int64_t given = 0;
};

double referenceSeconds(const TemporaryFolder& folder, const Sources& sources) {
    // The reference is three encodings: the microphone, the stereo application and their mono mix.
    // Stereo is averaged to one channel first, so that it pairs with the microphone frame by
    // frame; halving the sum keeps it in range, as 0.8 and 0.6 give 0.7.
    auto mix = CenteredCaptureMix::channelAverage(sources.application.loop, 2);
    std::ranges::transform(mix, sources.microphone.loop, mix.begin(), [](float a, float b) { return (a + b) / 2; });
    return bench::referenceEncoding(folder, sources.microphone.loop) +
           bench::referenceEncoding(folder, sources.application.loop, 2) + bench::referenceEncoding(folder, mix);
}

// What the buffer holds at most, while the disk lags: two minutes of each source, offered from one block as the real
// backend offers.
void measureQueueBound() {
    // Nothing drains this queue, so the loop ends at the first refusal. The memory is read while
    // the queue still lives, because the return expression is evaluated before its destructor
    // runs.
    const auto before = bench::memoryMegabytes();
    SourceCaptureBuffer queue({CaptureSourceMode::both, Uuid::random(), "会议"}, Uuid::random());
    const auto epoch = Uuid::random();
    queue.beginEpoch(epoch, 0);
    std::vector<float> block;
    for (std::int64_t frames = 0;; frames += blockFrames) {
        for (const auto& [role, channels] :
             {std::pair(CaptureSourceRole::microphone, 1), {CaptureSourceRole::system, 2}}) {
            const CaptureFormat format(rate, channels);
            block.assign(static_cast<std::size_t>(blockFrames * channels), 0.1f);
            if (!queue.hasRoomFor(role, blockFrames) ||
                !queue.offerBuffer(role, epoch, SourceCaptureMath::duration(frames, format), format, block)) {
                return bench::reportLimit("two sources: a full buffer's memory", bench::memoryMegabytes() - before, 75,
                                          "MB");
            }
        }
    }
}

void run() {
    measureQueueBound();
    const TemporaryFolder folder;
    const auto sources = std::make_shared<Sources>();
    const auto reference = referenceSeconds(folder, *sources);

    const auto library = std::make_shared<CaptureLibrary>(std::make_shared<LocalLibrary>(folder / "Orvane"));
    const auto caller = makeSerialExecutor("bench");
    SourceCaptureRecorder recorder({CaptureSourceMode::both, Uuid::random(), "会议"}, sources, sources, library);
    spawn(caller, recorder.start(Uuid::random(), Uuid::random())).result().get();
    const auto save = [&] {
        if (spawn(caller, recorder.stop({})).result().get().value().captureKind != CaptureSaveKind::complete)
            throw std::runtime_error("the recording is not complete");
    };
    bench::measureRecording(
        "two sources 100 ppm apart", reference, [&] { sources->play(bench::loopSeconds * rate / blockFrames); }, save);
}

} // namespace
} // namespace orvane

int main() {
    orvane::run();
}
