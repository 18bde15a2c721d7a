#include "core/post/PCM16WAV.h"
#include "local/speech/LocalPostEngine.h"
#include "platform/files/Files.h"
#include "support/Bench.h"

#include <thread>

using namespace orvane;

namespace {

constexpr std::int64_t tenMinutes = 600LL * PCM16WAV::sampleRate;
constexpr std::int64_t chunkFrames = PCM16WAV::maximumFrames(false);

// Read English, the distribution's recordings one after another, as the chunk of a job comes: `frames` of them from
// `startFrame` on.
std::string speech(std::int64_t startFrame, std::int64_t frames) {
    const Path folder = "/usr/share/pocketsphinx/test/data/librivox";
    std::string readings;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".wav")
            readings += readFile(entry.path()).substr(PCM16WAV::headerBytes);
    std::string wav = PCM16WAV::header(frames);
    wav.reserve(PCM16WAV::headerBytes + frames * PCM16WAV::bytesPerFrame);
    const auto wanted = static_cast<std::size_t>(frames * PCM16WAV::bytesPerFrame);
    std::size_t at = static_cast<std::size_t>(startFrame * PCM16WAV::bytesPerFrame) % readings.size();
    while (wav.size() - PCM16WAV::headerBytes < wanted) {
        const auto part = std::min(readings.size() - at, wanted - (wav.size() - PCM16WAV::headerBytes));
        wav.append(readings, at, part);
        at = (at + part) % readings.size();
    }
    return wav;
}

// On threads of their own, as a job reads its audio on the store's worker and the engine recognizes it on another.
template <class Function>
auto onThread(Function function) {
    std::optional<std::invoke_result_t<Function>> result;
    std::jthread([&] { result.emplace(function()); }).join();
    return std::move(*result);
}

} // namespace

// A job's engine with the distribution's English model, which needs no download. What the process keeps a minute
// after the job is what an idle window keeps.
int main() {
    const TemporaryFolder folder;
    const auto models = std::make_shared<SpeechModels>(SpeechCatalogue{}, folder.path(),
                                                       ModelDownloader(NetworkRoute{}, systemClock()));
    const LocalPostModel english{"en_US", std::nullopt};
    const double before = bench::memoryMegabytes();
    std::size_t sentences = 0;
    {
        LocalPostEngine engine(models, english);
        for (std::int64_t start = 0; start < tenMinutes; start += chunkFrames) {
            const auto frames = std::min(chunkFrames, tenMinutes - start);
            const auto wav = onThread([&] { return speech(start, frames); });
            sentences += onThread([&] {
                             return engine.recognize(std::string_view(wav).substr(PCM16WAV::headerBytes),
                                                     {{}, start, frames}, [](std::int64_t) {}, {});
                         }).sentences.size();
        }
    }
    if (sentences == 0)
        throw std::runtime_error("the model heard nothing");
    const double during = bench::peakMemoryMegabytes();
    std::this_thread::sleep_for(std::chrono::minutes(1));
    const double after = bench::memoryMegabytes();
    fmt::print("Before {:.1f} MB, at most {:.1f} MB during, {:.1f} MB a minute after\n", before, during, after);
    bench::reportLimit("Memory kept a minute after ten minutes transcribed on this computer", after - before, 50, "MB");
}
