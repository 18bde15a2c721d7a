/*
 * Compares the processing of ten minutes of tones by our streaming decoder with a minimal loop
 * over the same recognizer. Both sides load the model anew in each run and take the sound in equal
 * slices, so the ratio shows what the decoder adds.
 */
#include "base/Bytes.h"
#include "local/speech/StreamingDecoder.h"
#include "platform/audio/Pcm.h"
#include "platform/files/Files.h"
#include "platform/speech/OnlineRecognizer.h"
#include "support/Bench.h"

#include <cmath>
#include <numbers>

using namespace orvane;

namespace {

// Half a second at 16 kHz. The ten minutes are exactly 1200 slices, so no subspan below needs
// clamping at the end.
constexpr std::size_t sliceFrames = 8000;

// Ten minutes in which the tone models hear a sentence every three seconds.
std::vector<float> toneSpeech() {
    // The five pitches not given are zero, which makes silence: each three seconds are five tones
    // of 0.3 s, then 1.5 s of quiet. Sample 52800 falls in slot 11, which wraps to 1, 800 Hz.
    constexpr std::array<double, 10> pitches{400, 800, 1400, 2200, 3400};
    std::vector<float> samples(600 * speechSampleRate);
    for (std::size_t index = 0; index < samples.size(); ++index) {
        const double seconds = static_cast<double>(index) / speechSampleRate;
        samples[index] =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * pitches[index / 4800 % pitches.size()] * seconds));
    }
    return samples;
}

} // namespace

// The tone model costs next to nothing, so our own share is as large here as it can be.
int main() {
    const TemporaryFolder folder;
    bench::runProgram({"/usr/bin/python3", Path(ORVANE_SOURCE_DIR) / "tests/support/tone_models.py", folder.path()});
    const auto samples = toneSpeech();
    // Converted outside the timed runs, so that its cost is not charged to the decoder.
    const auto pcm16 = toPcm16(samples);

    const double bare = bench::fastest(3, [&] {
        const auto recognizer = loadOnlineRecognizer(folder / "streaming");
        for (std::size_t offset = 0; offset < samples.size(); offset += sliceFrames) {
            recognizer->accept(std::span(samples).subspan(offset, sliceFrames));
            // Each slice is decoded until no step is left before the next is accepted, and the end
            // of an utterance is looked for after every step.
            while (recognizer->step())
                if (recognizer->isAtEndpoint())
                    recognizer->takeUtterance();
        }
    });
    const double ours = bench::fastest(3, [&] {
        StreamingDecoder decoder(loadOnlineRecognizer(folder / "streaming"), StreamingDecoder::Mode::file,
                                 [](const auto&) {});
        for (std::size_t offset = 0; offset < pcm16.size(); offset += sliceFrames)
            decoder.feed(bytesOf(std::span(pcm16).subspan(offset, sliceFrames)), {});
        decoder.finish({});
    });
    bench::reportRatio("Streaming ten minutes, against a bare loop over the runtime", ours, bare, 1.1);
}
