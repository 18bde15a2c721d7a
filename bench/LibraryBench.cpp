/*
 * Times imports and waveforms of hour-long files against command-line tools doing comparable work,
 * and limits the peak memory over all of it. The waveform step needs the id that the import step
 * returns.
 */
#include "local/library/LocalLibrary.h"
#include "local/library/WaveformCache.h"
#include "platform/files/Files.h"
#include "support/Bench.h"

using namespace orvane;

namespace {

constexpr int runs = 3;

void decode(const Path& file) {
    bench::runProgram({"ffmpeg", "-v", "error", "-i", file, "-f", "null", "-"});
}

Uuid measureImport(LocalLibrary& library, const Path& file) {
    // Every run imports the file again and overwrites this, so the caller gets the id of the last
    // import.
    Uuid id;
    const double ours = bench::fastest(runs, [&] { id = library.importAudio(file).id; });
    const double reference = bench::fastest(runs, [&] {
        // A random name gives each run a new file to write. The copies stay beside the source
        // until the temporary folder goes.
        const auto copy = file.parent_path() / (Uuid::random().string() + file.extension().native());
        bench::runProgram({"cp", file, copy});
        bench::runProgram({"sync", copy});
        bench::runProgram({"openssl", "dgst", "-sha256", copy});
        decode(copy);
    });
    bench::reportRatio("Import " + file.filename().native() + " / cp, sync, openssl, ffmpeg", ours, reference, 1.5);
    return id;
}

void measureWaveform(LocalLibrary& library, const Uuid& id, const Path& file) {
    const double ours = bench::fastest(runs, [&] {
        // Without this, later runs would find the waveform that the first one cached.
        library.paths().remove(WaveformCache::path(id));
        library.waveform(id);
    });
    bench::reportRatio("Waveform of hour.m4a / ffmpeg -f null", ours, bench::fastest(runs, [&] { decode(file); }), 1.2);
}

} // namespace

int main() {
    const TemporaryFolder folder;
    const auto m4a = bench::makeHourOfNoise(folder / "hour.m4a");
    const auto wav = bench::makeHourOfNoise(folder / "hour.wav");
    LocalLibrary library(folder / "Orvane");
    bench::resetPeakMemory();
    measureWaveform(library, measureImport(library, m4a), m4a);
    // The WAV waveform is not timed, but its memory counts towards the peak below.
    library.waveform(measureImport(library, wav));
    bench::reportLimit("Peak memory of imports and waveforms", bench::peakMemoryMegabytes(), 100, "MB");
}
