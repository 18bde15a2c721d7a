/*
 * Checks how much memory our own process gains at its peak while an hour of sound is analysed for
 * speakers. Tone models are generated and installed, a synthetic hour is imported into a fresh
 * library, and the analysis runs on that recording. Memory is first read after this preparation,
 * so that only the analysis counts.
 */
#include "base/Sha256.h"
#include "local/library/LocalLibrary.h"
#include "local/speakers/BundledSpeakerModelTransport.h"
#include "local/speakers/SpeakerModelStore.h"
#include "local/speakers/SpeakerSDKAdapter.h"
#include "local/speakers/SpeakerService.h"
#include "platform/files/Files.h"
#include "support/Bench.h"

using namespace orvane;

namespace {

// The standard model made of the tone models, installed as the application installs it.
std::shared_ptr<SpeakerModelStore> toneModels(const TemporaryFolder& folder) {
    bench::runProgram({"/usr/bin/python3", Path(ORVANE_SOURCE_DIR) / "tests/support/tone_models.py", folder.path()});
    std::vector<SpeakerModelFile> files;
    // Paths, revision and toolkit version are the standard model's, while sizes and digests come
    // from the generated files, so the manifest describes the very bytes that the transport hands
    // over.
    for (const auto& path : SpeakerModelManifest::paths()) {
        const auto bytes = readFile(folder / "speakers" / path);
        files.emplace_back(path, std::ssize(bytes), sha256Hex(bytes));
    }
    const SpeakerModelManifest manifest(std::string(SpeakerModelManifest::revision),
                                        std::string(SpeakerModelManifest::sdkVersion), std::move(files));
    auto store = std::make_shared<SpeakerModelStore>(folder / "SpeakerModels", manifest);
    BundledSpeakerModelTransport transport(folder / "speakers", manifest);
    store->install(transport, {});
    return store;
}

// An hour in which two voices take turns of twenty seconds.
Path hourOfTwoVoices(const TemporaryFolder& folder) {
    // The pitch is 300 Hz in the first twenty seconds of every forty and 1200 Hz in the rest, and
    // the last second of each turn is silent: t = 25 sounds at 1200 Hz, t = 39.5 is silence. That
    // makes 180 turns. The commas are escaped because a bare one would end the filter.
    const auto file = folder / "hour.wav";
    bench::runProgram(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
         "aevalsrc=0.5*sin(2*PI*t*if(lt(mod(t\\,40)\\,20)\\,300\\,1200))*lt(mod(t\\,20)\\,19):s=16000:d=3600", "-c:a",
         "pcm_s16le", file});
    return file;
}

} // namespace

// The toolkit works in a child process, so that the hour's samples stay out of the application's memory.
int main() {
    const TemporaryFolder folder;
    const auto models = toneModels(folder);
    const auto library = std::make_shared<LocalLibrary>(folder / "Orvane");
    const auto id = library->importAudio(hourOfTwoVoices(folder)).id;
    const auto store = std::make_shared<SpeakerStore>(library);

    const double before = bench::memoryMegabytes();
    // Without the reset, a higher peak from the import would be counted as the analysis's. The
    // hour is about 115 MB as 16-bit samples, so holding it whole here would break the limit of 50
    // MB.
    bench::resetPeakMemory();
    const auto analysis = SpeakerService(store).analyze(
        id, models->digest(), std::make_unique<RecordingSpeakerSDKAdapter>(models, 0.5f), [](auto) {}, {});
    const double added = bench::peakMemoryMegabytes() - before;
    bench::reportLimit(
        fmt::format("Memory that analysing an hour ({} turns) adds to our own process", analysis.turns.size()), added,
        50, "MB");
}
