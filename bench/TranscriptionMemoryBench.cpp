#include "base/Job.h"
#include "base/Worker.h"
#include "core/post/PCM16WAV.h"
#include "local/library/LocalLibrary.h"
#include "local/post/PostTranscriptionStore.h"
#include "local/providers/NativeCredentialStore.h"
#include "local/providers/ProviderSettingsStore.h"
#include "local/speech/LocalPostEngine.h"
#include "platform/files/Files.h"
#include "support/Bench.h"

#include <thread>

using namespace orvane;

namespace {

constexpr std::int64_t minute = 60LL * PCM16WAV::sampleRate;

void appendLittleEndian(std::string& bytes, std::uint32_t value, int size) {
    for (int index = 0; index < size; ++index)
        bytes.push_back(static_cast<char>((value >> (8 * index)) & 0xff));
}

// A job's chunk has at most three minutes, so its header does not serve a whole recording.
std::string wavHeader(std::int64_t frames) {
    const auto dataBytes = static_cast<std::uint32_t>(frames * PCM16WAV::bytesPerFrame);
    std::string header = "RIFF";
    appendLittleEndian(header, 36 + dataBytes, 4);
    header += "WAVEfmt ";
    appendLittleEndian(header, 16, 4);
    appendLittleEndian(header, 1, 2);
    appendLittleEndian(header, 1, 2);
    appendLittleEndian(header, PCM16WAV::sampleRate, 4);
    appendLittleEndian(header, PCM16WAV::sampleRate * PCM16WAV::bytesPerFrame, 4);
    appendLittleEndian(header, PCM16WAV::bytesPerFrame, 2);
    appendLittleEndian(header, 16, 2);
    header += "data";
    appendLittleEndian(header, dataBytes, 4);
    return header;
}

// `frames` of the distribution's read English, one recording after another, as a WAV file.
Path writeSpeech(const Path& file, std::int64_t frames) {
    const Path folder = "/usr/share/pocketsphinx/test/data/librivox";
    std::string readings;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".wav")
            readings += readFile(entry.path()).substr(PCM16WAV::headerBytes);
    std::string wav = wavHeader(frames);
    const auto wanted = static_cast<std::size_t>(frames * PCM16WAV::bytesPerFrame);
    while (wav.size() - PCM16WAV::headerBytes < wanted)
        wav.append(readings, 0, std::min(readings.size(), wanted - (wav.size() - PCM16WAV::headerBytes)));
    replaceFile(file, wav);
    return file;
}

struct JobMemory {
    double peak;
    std::size_t sentences;
};

// A whole job on this computer, as the window runs it: the store cuts, hands out and keeps each chunk on a worker of
// its own, and the engine recognizes it.
Task<std::size_t> transcribe(std::shared_ptr<PostTranscriptionStore> store, std::shared_ptr<LocalPostEngine> engine,
                             ProviderConfiguration configuration, Uuid recording) {
    Worker worker("post");
    std::size_t sentences = 0;
    auto job = co_await worker.run([&] { return store->startLocal(recording, configuration); });
    while (job.status == PostJobStatus::running) {
        const auto chunk = co_await worker.run([&] { return store->prepareAndClaim(job.id); });
        auto wav = co_await worker.run([&] { return store->audio(chunk); });
        const auto text = co_await engine->transcribe(std::move(wav), chunk, [](std::int64_t) {});
        sentences += text.sentences.size();
        job = co_await worker.run([&] { return store->commit(chunk, text); });
    }
    co_return sentences;
}

JobMemory measure(const ExecutorPtr& executor, const std::shared_ptr<PostTranscriptionStore>& store,
                  const ProviderConfiguration& configuration, const SpeechModelsPtr& models, const Uuid& recording) {
    bench::resetPeakMemory();
    const auto engine = std::make_shared<LocalPostEngine>(models, *configuration.fields().localPost);
    const auto sentences = spawn(executor, transcribe(store, engine, configuration, recording)).result().get();
    return {bench::peakMemoryMegabytes(), sentences};
}

} // namespace

// A job's engine with the distribution's English model, which needs no download. What a job holds while it runs
// should depend on its chunk, not on the recording's length; what the process keeps a minute after the job is what an
// idle window keeps.
int main() {
    const TemporaryFolder folder;
    const auto library = std::make_shared<LocalLibrary>(folder / "Orvane");
    const auto providers = std::make_shared<ProviderSettingsStore>(*library, std::make_shared<NativeCredentialStore>());
    const auto configuration = providers->snapshot()
                                   .configurations.at(ProviderPurpose::transcription)
                                   .startingInitialLocalPost({"en_US", std::nullopt});
    const auto store = std::make_shared<PostTranscriptionStore>(library, providers);
    const auto models = std::make_shared<SpeechModels>(SpeechCatalogue{}, folder.path(),
                                                       ModelDownloader(NetworkRoute{}, systemClock()));
    const auto shortOne = library->importAudio(writeSpeech(folder / "ten.wav", 10 * minute)).id;
    const auto longOne = library->importAudio(writeSpeech(folder / "thirty.wav", 30 * minute)).id;

    const auto executor = makeSerialExecutor("bench");
    const double before = bench::memoryMegabytes();
    const auto ten = measure(executor, store, configuration, models, shortOne);
    const auto thirty = measure(executor, store, configuration, models, longOne);
    if (ten.sentences == 0 || thirty.sentences == 0)
        throw std::runtime_error("the model heard nothing");
    std::this_thread::sleep_for(std::chrono::minutes(1));
    const double after = bench::memoryMegabytes();
    fmt::print("Before {:.1f} MB; at most {:.1f} MB during ten minutes, {:.1f} MB during thirty; {:.1f} MB a minute "
               "after\n",
               before, ten.peak, thirty.peak, after);
    bench::reportLimit("Memory at most during thirty minutes transcribed on this computer, beyond ten",
                       thirty.peak - ten.peak, 50, "MB");
    bench::reportLimit("Memory kept a minute after thirty minutes transcribed on this computer", after - before, 50,
                       "MB");
}
