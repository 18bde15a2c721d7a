/*
 * Times the export of an hour of noise, imported once into a library, to three formats, each
 * against ffmpeg encoding the same source and flushing its result.
 */
#include "local/export/AudioExport.h"
#include "platform/files/Files.h"
#include "support/Bench.h"

using namespace orvane;

namespace {

void ffmpeg(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"ffmpeg", "-v", "error", "-y"});
    bench::runProgram(arguments);
}

} // namespace

int main() {
    const TemporaryFolder folder;
    const auto source = folder / "hour.aiff";
    ffmpeg({"-f", "lavfi", "-i", "anoisesrc=d=3600:r=48000:c=brown:a=0.3", source});
    LocalLibrary library(folder / "Orvane");
    const auto id = library.importAudio(source).id;

    // Reset after the import, so that the limit at the end covers the exports and not the import's
    // peak.
    bench::resetPeakMemory();
    for (const auto format : {AudioExportFormat::wav, AudioExportFormat::flac, AudioExportFormat::m4a}) {
        const auto target = folder / fmt::format("out.{}", rawValue(format));
        const double ours = bench::fastest(
            1, [&] { exportAudio(library, id, format, {ExportTarget::confirm(target), library.paths()}); });
        // ffmpeg writes to the path that the export has just filled, which its -y allows. The sync
        // puts the flush to disk into the reference time.
        const double reference = bench::fastest(1, [&] {
            ffmpeg({"-i", source, "-b:a", "64k", target});
            bench::runProgram({"sync", target});
        });
        bench::reportRatio(fmt::format("export: one hour as {}", rawValue(format)), ours, reference, 1.3);
    }
    bench::reportLimit("export: peak memory", bench::peakMemoryMegabytes(), 100, "MB");
}
