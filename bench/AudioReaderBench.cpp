/*
 * Times decoding and seeking for four audio formats. Each round makes a long file, lets ffmpeg
 * decode it as the reference, and then runs decodeAll and openAndSeek on the same file, both
 * opening it afresh in every run.
 */
#include "platform/audio/AudioReader.h"
#include "platform/files/Files.h"
#include "support/Bench.h"

#include <fmt/core.h>

using namespace orvane;

namespace {

constexpr int runs = 3;

void decodeAll(const Path& path) {
    AudioReader reader(FileDescriptor::open(path, O_RDONLY));
    // Room for 16384 frames of interleaved samples, so 32768 floats for a stereo file.
    std::vector<float> block(16384 * reader.format().channels);
    while (reader.read(block) > 0) {
    }
}

void openAndSeek(const Path& path) {
    AudioReader reader(FileDescriptor::open(path, O_RDONLY));
    std::vector<float> block(4096);
    // Multiplying before dividing keeps the integer arithmetic exact: 1000 frames give 900, where
    // 9 / 10 alone would be 0.
    reader.seek(reader.frameCount() * 9 / 10);
    reader.read(block);
}

} // namespace

int main() {
    const TemporaryFolder folder;
    for (const auto* extension : {"wav", "flac", "m4a", "mp3"}) {
        const auto piece = folder / fmt::format("piece.{}", extension);
        const auto path = folder / fmt::format("long.{}", extension);
        bench::runProgram(
            {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "anoisesrc=d=30:c=pink:r=48000", "-ac", "2", piece});
        // Copied FLAC packets would repeat their frame numbers.
        const auto* codec = extension == std::string_view("flac") ? "flac" : "copy";
        // ffmpeg plays the 30-second piece once and loops it 59 times more: 60 * 30 s are the 30
        // minutes.
        bench::runProgram({"ffmpeg", "-v", "error", "-stream_loop", "59", "-i", piece, "-c:a", codec, path});

        const double reference =
            bench::fastest(runs, [&] { bench::runProgram({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"}); });
        bench::reportRatio(fmt::format("Decode 30 minutes of {}, against ffmpeg", extension),
                           bench::fastest(runs, [&] { decodeAll(path); }), reference, 1.25);
        bench::reportLimit(fmt::format("Open and seek in 30 minutes of {}", extension),
                           1000 * bench::fastest(runs, [&] { openAndSeek(path); }), 250, "ms");
    }
}
