#include "base/Bytes.h"
#include "base/Job.h"
#include "local/capture/CaptureFiles.h"
#include "local/capture/SourceArchiveFiles.h"
#include "local/capture/SourceArchiveJournal.h"
#include "local/capture/SourceCaptureRecorder.h"
#include "local/live/RealtimeAudioPump.h"
#include "local/speech/StreamingDecoder.h"
#include "platform/audio/Pcm.h"
#include "platform/process/ThreadPriority.h"
#include "platform/speech/SphinxRecognizer.h"
#include "support/Bench.h"
#include "support/Recording.h"

#include <fmt/core.h>

#include <algorithm>
#include <thread>

// Both sources recorded with on-device live transcription, while twice as many busy threads as the machine has cores
// run beside it: how far what a kill would leave on the disk falls behind what the clock says was heard. A recording
// promises that its audio reaches the disk every two seconds.
namespace orvane {
namespace {

constexpr int rate = bench::recordingRate;
constexpr int blockFrames = rate / 50;
constexpr Duration blockDuration = 20ms;
constexpr int recordedSeconds = 180;
constexpr Duration sampleInterval = 100ms;
constexpr double promiseSeconds = 2;

// A microphone and a program's sound that deliver 20 ms at a time, as the wall clock passes.
struct Sources final : SourceCaptureBackend, MicrophonePermissionClient {
    Task<MicrophonePermission> authorization() override { co_return MicrophonePermission::authorized; }
    Task<bool> request() override { co_return true; }
    Task<> start(std::shared_ptr<SourceCaptureBuffer> epochQueue, Uuid id) override {
        queue = std::move(epochQueue);
        epoch = id;
        queue->beginEpoch(epoch, 0);
        offer();
        co_return;
    }
    Task<> stop() override { co_return; }

    // The next 20 ms of each source. False once the recording refuses them.
    bool offer() {
        const auto time = SourceCaptureMath::duration(played, {rate, 1});
        const auto voiceAt = static_cast<std::size_t>(played) % (voice.size() - blockFrames);
        const auto callAt = static_cast<std::size_t>(played * 2) % (call.size() - 2 * blockFrames);
        const bool taken = queue->offerBuffer(CaptureSourceRole::microphone, epoch, time, {rate, 1},
                                              std::span(voice).subspan(voiceAt, blockFrames)) &&
                           queue->offerBuffer(CaptureSourceRole::system, epoch, time, {rate, 2},
                                              std::span(call).subspan(callAt, 2 * blockFrames));
        played += blockFrames;
        heard = static_cast<double>(played) / rate;
        return taken;
    }

    std::vector<float> voice = bench::speechLoop(1, 1);
    std::vector<float> call = bench::speechLoop(2, 2);
    std::shared_ptr<SourceCaptureBuffer> queue;
    Uuid epoch;
    std::int64_t played = 0;
    std::atomic<double> heard = 0;
};

// Twice as many threads as there are cores, each spinning until the benchmark ends.
class BusyMachine {
public:
    BusyMachine() {
        for (unsigned count = 2 * std::max(1u, std::thread::hardware_concurrency()); count > 0; --count)
            spinners_.emplace_back([](const std::stop_token& stop) {
                volatile std::uint64_t turns = 0;
                while (!stop.stop_requested())
                    turns = turns + 1;
            });
    }

private:
    std::vector<std::jthread> spinners_;
};

// What the live transcription of the recording does on this computer: the tee's audio, converted, into a streaming
// recognizer, on a thread of its own.
class LiveTranscription {
public:
    explicit LiveTranscription(std::shared_ptr<RealtimeCaptureTee> tee)
        : pump_(std::move(tee), true), thread_([this](const std::stop_token& stop) { transcribe(stop); }) {}

    std::int64_t sentences() const { return sentences_; }
    std::optional<RealtimeGapReason> gap() const { return pump_.snapshot().gap; }

private:
    void transcribe(const std::stop_token& stop) {
        // As the session of an engine on this computer does, with the distribution's English model, which is installed
        // with the program.
        giveWayOnThisThread();
        StreamingDecoder decoder(loadSphinxRecognizer(), StreamingDecoder::Mode::live, [this](const auto& result) {
            if (result.isFinal)
                ++sentences_;
        });
        while (!stop.stop_requested()) {
            if (const auto packet = pump_.pop())
                decoder.feed(packet->data, stop);
            else if (pump_.snapshot().ended)
                return;
            else
                std::this_thread::sleep_for(10ms);
        }
    }

    RealtimeAudioPump pump_;
    std::atomic<std::int64_t> sentences_ = 0;
    std::jthread thread_;
};

// The seconds of a source that a kill at this moment would leave: the chunks that the archive's journal lists, and
// what the open chunk's file already holds. Read as recovery would, from the disk.
class DiskArchive {
public:
    DiskArchive(SafeLibraryPaths paths, Uuid session) : paths_(std::move(paths)), session_(session) {}

    double keptSeconds(CaptureSourceRole role) const {
        // The writer renames its files while this reads them. A reading counts only when the journal did not change
        // under it.
        while (true) {
            const auto before = journal();
            if (!before)
                return 0;
            const auto kept = outcomeOf([&] { return keptOf(*before, trackOf(role)); });
            if (kept)
                return *kept;
        }
    }

private:
    std::optional<std::string> journal() const {
        const auto path = sourceJournalPath(session_);
        return paths_.hasEntry(path) ? std::optional(paths_.readHandle(path).readAll(maximumCaptureJournalBytes))
                                     : std::nullopt;
    }

    // The closed chunks, the pending one, and after a full one the chunks that follow it, which the writing may
    // have begun before the journal names them.
    double keptOf(const std::string& journal, SourceTrackKind kind) const {
        const auto manifest = SourceArchiveJournal::read(paths_, session_);
        std::int64_t frames = 0;
        std::optional<SourceArchiveChunk> last;
        for (const auto& chunk : manifest.chunks) {
            if (chunk.kind == kind) {
                frames += chunk.frames;
                last = chunk;
            }
        }
        if (const auto open = manifest.pending.find(kind); open != manifest.pending.end()) {
            last = open->second;
            last->frames = framesIn(*last);
            frames += last->frames;
        }
        while (last && last->frames == captureChunkLength(last->format)) {
            auto next = *last;
            next.index = last->index + 1;
            next.id = manifest.chunkID(kind, next.index);
            next.frames = 0;
            if (!paths_.hasEntry(SourceArchiveFiles::stagingPath(next)))
                break;
            next.frames = framesIn(next);
            frames += next.frames;
            last = next;
        }
        if (this->journal() != journal)
            throw std::runtime_error("the journal changed");
        return last ? static_cast<double>(frames) / last->format.sampleRate() : 0;
    }

    std::int64_t framesIn(const SourceArchiveChunk& open) const {
        const auto staging = SourceArchiveFiles::stagingPath(open);
        if (open.frames > 0 || !paths_.hasEntry(staging))
            return open.frames;
        const AudioFormat layout{static_cast<int>(open.format.sampleRate()), open.format.channels()};
        return unfinishedCafFrames(paths_.readHandle(staging), layout);
    }

    SafeLibraryPaths paths_;
    Uuid session_;
};

double percentile(std::vector<double> values, double fraction) {
    std::ranges::sort(values);
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values.at(index);
}

void run() {
    const TemporaryFolder folder;
    const auto sources = std::make_shared<Sources>();
    const auto tee = std::make_shared<RealtimeCaptureTee>(RealtimeCaptureTee::maximumSlots);
    const auto library = std::make_shared<CaptureLibrary>(std::make_shared<LocalLibrary>(folder / "Orvane"));
    const auto caller = makeSerialExecutor("bench");
    SourceCaptureRecorder recorder({CaptureSourceMode::both, Uuid::random(), "会议"}, sources, sources, library,
                                   {.realtimeTee = tee});

    std::vector<double> behind;
    std::optional<RealtimeGapReason> liveGap;
    std::int64_t sentences = 0;
    {
        const BusyMachine busy;
        const LiveTranscription live(tee);
        const auto session = Uuid::random();
        const DiskArchive archive(library->paths(), session);
        spawn(caller, recorder.start(Uuid::random(), session)).result().get();
        const auto began = std::chrono::steady_clock::now();
        auto nextSample = began;
        for (auto due = began; sources->heard < recordedSeconds; due += blockDuration) {
            std::this_thread::sleep_until(due);
            if (!sources->offer())
                throw std::runtime_error("the recording was interrupted");
            if (std::chrono::steady_clock::now() < nextSample)
                continue;
            nextSample += sampleInterval;
            // What was heard is what the clock says, not what this thread managed to offer.
            const double heard =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began + blockDuration).count();
            behind.push_back(heard - std::min(archive.keptSeconds(CaptureSourceRole::microphone),
                                              archive.keptSeconds(CaptureSourceRole::system)));
        }
        if (spawn(caller, recorder.stop({})).result().get()->captureKind != CaptureSaveKind::complete)
            throw std::runtime_error("the recording is not complete");
        liveGap = live.gap();
        sentences = live.sentences();
    }

    fmt::print("live transcription: {} sentences, {}\n", sentences,
               liveGap ? fmt::format("gave way (gap {})", static_cast<int>(*liveGap)) : "kept up");
    bench::reportLimit("Busy machine, both sources and live transcription: the archive behind what was heard, worst",
                       *std::ranges::max_element(behind), promiseSeconds, "s");
    bench::reportLimit("Busy machine, both sources and live transcription: the archive behind, 99th percentile",
                       percentile(behind, 0.99), promiseSeconds, "s");
}

} // namespace
} // namespace orvane

int main() {
    orvane::run();
}
