/*
 * Compares cutting an hour of audio into transcription chunks with ffmpeg converting the same file
 * to 16 kHz mono, once for one channel and once for two. The import stays outside the timing,
 * while each timed run starts a new local job and takes it to its end.
 */
#include "local/library/LocalLibrary.h"
#include "local/post/PostTranscriptionStore.h"
#include "local/providers/NativeCredentialStore.h"
#include "local/providers/ProviderSettingsStore.h"
#include "platform/files/Files.h"
#include "support/Bench.h"

using namespace orvane;

namespace {

constexpr int runs = 3;

// Everything but the engine: the proved copy, each cut with its flush and read-back, and the journal.
void cutIntoChunks(PostTranscriptionStore& store, const Uuid& recording, const ProviderConfiguration& configuration) {
    // The job returned by each commit decides whether another chunk is claimed, so dropping that
    // assignment would leave the loop on a stale status.
    for (auto job = store.startLocal(recording, configuration); job.status == PostJobStatus::running;) {
        const auto chunk = store.prepareAndClaim(job.id);
        store.audio(chunk);
        // Only the origin is filled in, in place of what an engine would return.
        job = store.commit(chunk, {.origin = chunk.origin()});
    }
}

} // namespace

int main() {
    const TemporaryFolder folder;
    const auto library = std::make_shared<LocalLibrary>(folder / "Orvane");
    const auto providers = std::make_shared<ProviderSettingsStore>(*library, std::make_shared<NativeCredentialStore>());
    const auto configuration =
        providers->snapshot().configurations.at(ProviderPurpose::transcription).startingInitialLocalPost({"zh-CN"});
    PostTranscriptionStore store(library, providers);
    for (const int channels : {1, 2}) {
        const auto hour = bench::makeHourOfNoise(folder / fmt::format("{}-channel.m4a", channels), channels);
        const auto recording = library->importAudio(hour).id;
        const double ours = bench::fastest(runs, [&] { cutIntoChunks(store, recording, configuration); });
        const double reference = bench::fastest(runs, [&] {
            // Every run writes the same out.wav, so -y is needed to overwrite it from the second
            // run on.
            bench::runProgram(
                {"ffmpeg", "-v", "error", "-y", "-i", hour, "-ar", "16000", "-ac", "1", folder / "out.wav"});
        });
        bench::reportRatio("Chunks of " + hour.filename().native() + " / ffmpeg to 16 kHz mono", ours, reference, 1.3);
    }
}
