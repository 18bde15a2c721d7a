#include "local/library/LocalLibrary.h"
#include "local/library/WaveformCache.h"
#include "platform/files/Files.h"
#include "support/Bench.h"

using namespace orvane;

namespace {

constexpr int runs = 3;

// A minute of noise, repeated: encoding a whole hour would take longer than all the measurements.
Path makeHour(const TemporaryFolder& folder, const std::string& extension) {
    const auto minute = folder / ("minute." + extension);
    auto hour = folder / ("hour." + extension);
    bench::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "anoisesrc=d=60:c=pink:r=48000:a=0.3", minute});
    bench::runProgram({"ffmpeg", "-v", "error", "-stream_loop", "59", "-i", minute, "-c", "copy", hour});
    return hour;
}

void decode(const Path& file) {
    bench::runProgram({"ffmpeg", "-v", "error", "-i", file, "-f", "null", "-"});
}

Uuid measureImport(LocalLibrary& library, const Path& file) {
    Uuid id;
    const double ours = bench::fastest(runs, [&] { id = library.importAudio(file).id; });
    const double reference = bench::fastest(runs, [&] {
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
        library.paths().remove(WaveformCache::path(id));
        library.waveform(id);
    });
    bench::reportRatio("Waveform of hour.m4a / ffmpeg -f null", ours, bench::fastest(runs, [&] { decode(file); }), 1.2);
}

} // namespace

int main() {
    const TemporaryFolder folder;
    const auto m4a = makeHour(folder, "m4a");
    const auto wav = makeHour(folder, "wav");
    LocalLibrary library(folder / "Orvane");
    bench::resetPeakMemory();
    measureWaveform(library, measureImport(library, m4a), m4a);
    library.waveform(measureImport(library, wav));
    bench::reportLimit("Peak memory of imports and waveforms", bench::peakMemoryMegabytes(), 100, "MB");
}
