#include "base/Bytes.h"
#include "base/Job.h"
#include "local/capture/CaptureFiles.h"
#include "local/capture/SourceArchiveFiles.h"
#include "local/capture/SourceArchiveJournal.h"
#include "local/capture/SourceCaptureRecorder.h"
#include "local/capture/SystemAudioCapture.h"
#include "local/live/RealtimeAudioPump.h"
#include "local/speech/StreamingDecoder.h"
#include "platform/audio/Pcm.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/ThreadPriority.h"
#include "platform/speech/SphinxRecognizer.h"
#include "support/Bench.h"
#include "support/Recording.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <variant>

// Both sources recorded through a sound server of the benchmark's own into the program's backends, with on-device live
// transcription, while twice as many busy threads as the machine has cores run beside it, another program writes and
// flushes 1.5 GB at a time to the same disk, and a second recording of both sources goes on there: how far what a kill
// would leave on the disk falls behind what the clock says was heard. A recording promises that its audio reaches the
// disk every two seconds. And what share of the speech goes without live text there, and on a quiet machine: the
// recognizer runs at its fair share, a third of a core beside two spinning threads a core, and gives way further only
// while a recording falls behind.
namespace orvane {
namespace {

constexpr int rate = bench::recordingRate;
constexpr int recordedSeconds = 180;
constexpr Duration sampleInterval = 100ms;
constexpr double promiseSeconds = 2;
constexpr std::uintmax_t writtenAtOnce = 1536ull << 20;
// Of the speech, at most this much may go without live text.
constexpr double unheardLimit = 0.05;

struct Permission final : MicrophonePermissionClient {
    Task<MicrophonePermission> authorization() override { co_return MicrophonePermission::authorized; }
    Task<bool> request() override { co_return true; }
};

// A PulseAudio server of the benchmark's own, with null sinks: a microphone that hears the sink "room", and the default
// output "speakers", into each of which a program plays something like speech for as long as the benchmark runs, and
// four more outputs on which nothing plays, as a desktop with a headset, a screen and a dock has.
class SoundServer {
public:
    explicit SoundServer(const Path& folder) : folder_(folder) {
        std::filesystem::create_directories(folder_);
        const auto socket = folder_ / "socket";
        setenv("PULSE_SERVER", ("unix:" + socket.native()).c_str(), 1);
        std::vector<std::string> command{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                         "--use-pid-file=no"};
        for (const auto& module :
             {std::string("module-null-sink sink_name=speakers rate=48000 norewinds=1"),
              std::string("module-null-sink sink_name=room rate=48000 channels=1 norewinds=1"),
              std::string("module-remap-source master=room.monitor source_name=mic"),
              std::string("module-null-sink sink_name=headset rate=48000 norewinds=1"),
              std::string("module-null-sink sink_name=screen rate=48000 norewinds=1"),
              std::string("module-null-sink sink_name=dock rate=48000 norewinds=1"),
              std::string("module-null-sink sink_name=bluetooth rate=48000 norewinds=1"),
              "module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0 socket=" + socket.native()})
            command.push_back("--load=" + module);
        const auto own = folder_.native();
        server_ = std::make_unique<ChildProcess>(
            command,
            ProcessOptions{.environment = {{"HOME", own}, {"PULSE_RUNTIME_PATH", own}, {"PULSE_STATE_PATH", own}},
                           .errorFile = folder_ / "log"});
        waitForAnswer();
        bench::runProgram({"pactl", "set-default-sink", "speakers"});
        bench::runProgram({"pactl", "set-default-source", "mic"});
        play(readSpeechInTurns(1, true), "room", 1);
        play(readSpeechInTurns(2, false), "speakers", 2);
    }

private:
    void waitForAnswer() const {
        for (int tries = 0; tries < 600; ++tries) {
            if (server_->exitStatus())
                break;
            if (exists(folder_ / "socket") && outcomeOf([] { return bench::runProgram({"pactl", "info"}); }))
                return;
            std::this_thread::sleep_for(100ms);
        }
        throw std::runtime_error("pulseaudio did not start: " + readFile(folder_ / "log"));
    }

    // Read English speech, as the live text on this computer hears it in a meeting: the recordings that come with the
    // distribution's English model, one after another, and then as long a silence, or the other way round, so that
    // the two sources take turns.
    std::vector<float> readSpeechInTurns(int channels, bool first) const {
        const auto raw = folder_ / "speech.f32";
        std::vector<std::string> command{"ffmpeg", "-y", "-v", "error"};
        for (const char* part : {"0870", "0880", "0890", "0920", "0930"}) {
            command.emplace_back("-i");
            command.push_back(fmt::format(
                "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-{}.wav", part));
        }
        for (const auto& argument : {"-filter_complex", "concat=n=5:v=0:a=1", "-f", "f32le", "-ar"})
            command.emplace_back(argument);
        command.insert(command.end(), {std::to_string(rate), "-ac", std::to_string(channels), raw.native()});
        bench::runProgram(command);
        const auto bytes = readFile(raw);
        std::vector<float> speech(bytes.size() / sizeof(float));
        std::memcpy(speech.data(), bytes.data(), speech.size() * sizeof(float));
        std::vector<float> turns(2 * speech.size());
        std::ranges::copy(speech, turns.begin() + (first ? 0 : std::ssize(speech)));
        return turns;
    }

    // The loop, again and again for longer than the recording.
    void play(const std::vector<float>& loop, const std::string& sink, int channels) {
        const auto file = folder_ / (sink + ".raw");
        std::string bytes;
        const auto loopSeconds = static_cast<double>(loop.size()) / channels / rate;
        const auto loops = static_cast<int>(recordedSeconds * 2 / loopSeconds) + 1;
        for (int count = 0; count < loops; ++count)
            bytes.append(reinterpret_cast<const char*>(loop.data()), loop.size() * sizeof(float));
        replaceFile(file, bytes);
        players_.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
            "pacat", "--playback", "--raw", "--format=float32le", fmt::format("--rate={}", rate),
            fmt::format("--channels={}", channels), "--device=" + sink, file.native()}));
    }

    Path folder_;
    std::unique_ptr<ChildProcess> server_;
    std::vector<std::unique_ptr<ChildProcess>> players_;
};

// Writes and flushes 1.5 GB at a time into `folder`, as a copy, a backup or a build beside the program does, until it
// goes.
class DiskWriter {
public:
    explicit DiskWriter(const Path& folder) {
        if (std::filesystem::space(folder).available < 4 * writtenAtOnce)
            throw std::runtime_error("less than 6 GB free for the disk writer in " + folder.native());
        thread_ = std::jthread([file = folder / "disk-writer"](const std::stop_token& stop) {
            const std::string block(4 << 20, '\0');
            while (!stop.stop_requested()) {
                {
                    const auto out = FileDescriptor::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                    for (std::uintmax_t written = 0; written < writtenAtOnce && !stop.stop_requested();
                         written += block.size())
                        out.write(block);
                    out.sync();
                }
                std::filesystem::remove(file);
            }
        });
    }

private:
    std::jthread thread_;
};

// The processor seconds of the calling thread so far.
double threadProcessorSeconds() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// Twice as many threads as there are cores, each spinning until the benchmark ends.
class BusyMachine {
public:
    BusyMachine() : used_(2 * std::max(1u, std::thread::hardware_concurrency())), spinners_(used_.size()) {
        for (std::size_t index = 0; index < spinners_.size(); ++index)
            spinners_[index] = std::jthread([this, index](const std::stop_token& stop) {
                volatile std::uint64_t turns = 0;
                while (!stop.stop_requested()) {
                    turns = turns + 1;
                    if (turns % (1u << 20) == 0)
                        used_[index] = threadProcessorSeconds();
                }
            });
    }

    // What one spinning thread had of a processor on average, in processor seconds a second: the share of the
    // scheduling group that each of its threads that never waits gets.
    double shareOfOne(double seconds) const {
        double used = 0;
        for (const auto& each : used_)
            used += each;
        return used / static_cast<double>(used_.size()) / seconds;
    }

private:
    // Before the threads, which write to it until they end.
    std::vector<std::atomic<double>> used_;
    std::vector<std::jthread> spinners_;
};

// What the live transcription of the recording does on this computer: the tee's audio, converted, into a streaming
// recognizer, on a thread of its own.
class LiveTranscription {
public:
    // A tee that skips comes with the program's pump, which holds what the recognizer's start needs.
    explicit LiveTranscription(std::shared_ptr<RealtimeCaptureTee> tee)
        : pump_(tee, true,
                tee->backlog() == RealtimeBacklog::skips
                    ? std::optional(RealtimeAudioPump::startupBufferedSeconds(true))
                    : std::nullopt,
                tee->backlog()),
          thread_([this](const std::stop_token& stop) { transcribe(stop); }) {}

    std::int64_t sentences() const { return sentences_; }
    std::optional<RealtimeGapReason> gap() const { return pump_.snapshot().gap; }

    // Of what was converted for it so far, the share that the recognizer has not heard: what the pump skipped, and
    // what still waits. Taken as the recording stops, this is what went without live text during it. What waits
    // counts too: a recognizer slower than the speech first falls behind by as much as the pump holds, 38 s, before
    // it skips anything, so in a run of minutes what waits is the part of its shortfall that a long meeting skips.
    double unheardShare() const {
        const auto converted = pump_.snapshot().convertedFrames;
        return converted > 0 ? 1 - static_cast<double>(heardFrames_) / static_cast<double>(converted) : 1;
    }

    // The recognizer's processor seconds so far, and the seconds of audio that it heard with them.
    double processorSeconds() const { return processorSeconds_; }
    double heardSeconds() const { return static_cast<double>(heardFrames_) / RealtimeAudio::sampleRate; }
    // The seconds for which a recording's claim on the processor held it back.
    double heldBackSeconds() const { return heldBack_; }

private:
    void transcribe(const std::stop_token& stop) {
        // As the session of an engine on this computer does, with the distribution's English model, which is installed
        // with the program: at its fair share, giving way while the recording falls behind.
        StreamingDecoder decoder(loadSphinxRecognizer(Hearing::live), StreamingDecoder::Mode::live,
                                 [this](const auto& result) {
                                     if (result.isFinal)
                                         ++sentences_;
                                 });
        // Loading the model is not hearing.
        loaded_ = threadProcessorSeconds();
        try {
            hear(decoder, stop);
        } catch (const Cancelled&) {
            // The benchmark is over.
        }
    }

    void hear(StreamingDecoder& decoder, const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            if (const auto packet = pump_.pop()) {
                const auto claimed = std::chrono::steady_clock::now();
                waitWhileClaimed(stop);
                heldBack_ =
                    heldBack_ + std::chrono::duration<double>(std::chrono::steady_clock::now() - claimed).count();
                if (packet->startFrame > decoder.frames())
                    decoder.skipTo(packet->startFrame, stop);
                decoder.feed(packet->data, stop);
                heardFrames_ += packet->frameCount();
                processorSeconds_ = threadProcessorSeconds() - loaded_;
            } else if (pump_.snapshot().ended) {
                return;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
    }

    RealtimeAudioPump pump_;
    std::atomic<std::int64_t> sentences_ = 0;
    std::atomic<std::int64_t> heardFrames_ = 0;
    double loaded_ = 0;
    std::atomic<double> processorSeconds_ = 0;
    std::atomic<double> heldBack_ = 0;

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

// A recording of both sources into a library of its own, on the same disk as the others.
class Recording {
public:
    Recording(const Path& folder, std::shared_ptr<RealtimeCaptureTee> tee)
        : selection_{CaptureSourceMode::both, Uuid::random(), "会议"},
          library_(std::make_shared<CaptureLibrary>(std::make_shared<LocalLibrary>(folder))),
          recorder_(selection_, std::make_shared<Permission>(), std::make_shared<SystemAudioCapture>(target()),
                    library_, {.realtimeTee = std::move(tee)}),
          archive_(library_->paths(), session_) {}

    // What is heard is what the clock says from the click on.
    void start() {
        began_ = std::chrono::steady_clock::now();
        spawn(caller_, recorder_.start(Uuid::random(), session_)).result().get();
    }

    double heard() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count(); }

    // How far the disk is behind what was heard, or why the recording no longer records.
    std::variant<double, std::string> behind() const {
        const auto heard = this->heard();
        if (const auto snapshot = recorder_.snapshot(); snapshot.status != CaptureStatus::recording) {
            return fmt::format("{}, {}", rawValue(snapshot.status),
                               snapshot.interruption ? rawValue(*snapshot.interruption) : "no interruption");
        }
        return heard - std::min(archive_.keptSeconds(CaptureSourceRole::microphone),
                                archive_.keptSeconds(CaptureSourceRole::system));
    }

    std::string stop() {
        const auto saved = spawn(caller_, recorder_.stop({})).result().get();
        return saved && saved->captureKind ? std::string(rawValue(*saved->captureKind)) : "nothing";
    }

private:
    SourceCaptureTarget target() const { return {selection_, std::nullopt}; }

    CaptureSourceSelection selection_;
    std::shared_ptr<CaptureLibrary> library_;
    ExecutorPtr caller_ = makeSerialExecutor("bench");
    SourceCaptureRecorder recorder_;
    Uuid session_ = Uuid::random();
    DiskArchive archive_;
    std::chrono::steady_clock::time_point began_;
};

// A quiet machine, or a busy one: twice as many spinning threads as cores in the program's own scheduling group, the
// disk writer and the other recording.
void run(bool busyMachine) {
    const TemporaryFolder folder;
    const SoundServer sound(folder / "sound");
    // As the program's live text on this computer, which skips what it cannot keep up with.
    const auto tee = std::make_shared<RealtimeCaptureTee>(RealtimeCaptureTee::maximumSlots, RealtimeBacklog::skips);

    std::vector<double> behind;
    std::vector<std::string> endings;
    std::optional<RealtimeGapReason> liveGap;
    std::int64_t sentences = 0;
    double unheard = 1;
    // Of a processor, in processor seconds a second: what the recognizer had, what it needs to keep up, and what one
    // spinning thread had.
    double recognizerShare = 0;
    double recognizerNeed = 0;
    double heldBack = 0;
    std::optional<double> spinnerShare;
    {
        std::optional<BusyMachine> busy;
        std::optional<DiskWriter> writer;
        std::optional<Recording> other;
        if (busyMachine) {
            busy.emplace();
            writer.emplace(folder.path());
            other.emplace(folder / "Other", nullptr);
        }
        const LiveTranscription live(tee);
        Recording measured(folder / "Orvane", tee);
        if (other)
            other->start();
        measured.start();
        const auto began = std::chrono::steady_clock::now();
        std::optional<std::string> interrupted;
        for (auto due = began + sampleInterval; !interrupted && due < began + std::chrono::seconds(recordedSeconds);
             due += sampleInterval) {
            std::this_thread::sleep_until(due);
            for (const auto* recording : {&measured, other ? &*other : nullptr}) {
                if (!recording)
                    continue;
                const auto result = recording->behind();
                if (const auto* seconds = std::get_if<double>(&result))
                    behind.push_back(*seconds);
                else
                    interrupted =
                        fmt::format("{} at {:.1f} s: {}", recording == &measured ? "the recording" : "the other",
                                    recording->heard(), std::get<std::string>(result));
            }
        }
        if (interrupted)
            fmt::print("interrupted: {}\n", *interrupted);
        // What it has not heard as the recording stops went without live text while it recorded; the rest of what
        // waits is heard after the stop.
        unheard = live.unheardShare();
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        recognizerShare = live.processorSeconds() / seconds;
        recognizerNeed = live.heardSeconds() > 0 ? live.processorSeconds() / live.heardSeconds() : 0;
        heldBack = live.heldBackSeconds() / seconds;
        if (busy)
            spinnerShare = busy->shareOfOne(seconds);
        endings = {measured.stop(), other ? other->stop() : "none"};
        liveGap = live.gap();
        sentences = live.sentences();
    }

    const std::string what = busyMachine ? "Busy machine and disk, two recordings of both sources"
                                         : "Quiet machine, a recording of both sources";
    fmt::print("{}: saved as {} and {}; live transcription: {} sentences, {:.1f} % unheard, {}\n", what, endings[0],
               endings[1], sentences, 100 * unheard,
               liveGap ? fmt::format("ended (gap {})", static_cast<int>(*liveGap)) : "no gap");
    fmt::print("{}: the recognizer had {:.2f} of a processor{} and needs {:.2f} for the speech in real time; the "
               "recordings' claims held it back {:.1f} % of the time\n",
               what, recognizerShare,
               spinnerShare ? fmt::format(" where each spinning thread had {:.2f}", *spinnerShare) : std::string(),
               recognizerNeed, 100 * heldBack);
    if (behind.empty())
        throw std::runtime_error("nothing was measured");
    bench::reportLimit(what + ": the archive behind what was heard, worst", *std::ranges::max_element(behind),
                       promiseSeconds, "s");
    bench::reportLimit(what + ": the archive behind, 99th percentile", percentile(behind, 0.99), promiseSeconds, "s");
    bench::reportLimit(what + ": speech without live text", 100 * unheard, 100 * unheardLimit, "%");
}

// The same recording with its live text, on a quiet machine, while the program is stopped for two minutes, as a
// debugger or a desktop that hangs does: what the catch-up afterwards adds to the program's resident memory at most.
// The queues on the way hold tens of megabytes.
void measureCatchUp() {
    constexpr int stoppedSeconds = 120;
    constexpr int settleSeconds = 20;
    constexpr int catchUpSeconds = 40;
    const TemporaryFolder folder;
    const SoundServer sound(folder / "sound");
    const auto tee = std::make_shared<RealtimeCaptureTee>(RealtimeCaptureTee::maximumSlots, RealtimeBacklog::skips);
    const LiveTranscription live(tee);
    Recording recording(folder / "Orvane", tee);
    recording.start();
    std::this_thread::sleep_for(std::chrono::seconds(settleSeconds));
    const double before = bench::memoryMegabytes();
    bench::resetPeakMemory();
    const auto stop = fmt::format("sleep 1; kill -STOP {0}; sleep {1}; kill -CONT {0}", getpid(), stoppedSeconds);
    bench::runProgram({"/bin/sh", "-c", stop});
    std::this_thread::sleep_for(std::chrono::seconds(catchUpSeconds));
    const double peak = bench::peakMemoryMegabytes();
    fmt::print("catch-up: {:.0f} MB before the stop, {:.0f} MB at most after it, {:.0f} MB {} s on; saved as {}\n",
               before, peak, bench::memoryMegabytes(), catchUpSeconds, recording.stop());
    bench::reportLimit("Two minutes stopped while recording both sources with live text: memory the catch-up adds",
                       peak - before, 100, "MB");
}

} // namespace
} // namespace orvane

int main(int argc, char** argv) {
    // `catch-up`, `quiet` or `busy` measures that alone.
    const std::string_view only = argc < 2 ? "" : argv[1];
    if (only.empty() || only == "quiet")
        orvane::run(false);
    if (only.empty() || only == "busy")
        orvane::run(true);
    if (only.empty() || only == "catch-up")
        orvane::measureCatchUp();
}
