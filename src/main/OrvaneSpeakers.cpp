// Runs the diarization toolkit for the application, which may kill it at any moment: the toolkit itself cannot be
// interrupted.
//
//   orvane-speakers SEGMENTATION EMBEDDING THRESHOLD < samples
//
// The samples are 32-bit floats at 16 kHz, in the machine's order. The answer is one line on standard output.

#include "base/Error.h"
#include "core/speakers/EmbeddingChunks.h"
#include "core/speakers/SpeakerError.h"
#include "core/speakers/SpeakerToolkit.h"
#include "platform/files/FileDescriptor.h"
#include "platform/speech/SpeakerDiarizer.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>

namespace orvane {
namespace {

namespace protocol = SpeakerToolkitProtocol;

// An hour at 16 kHz: the longest recording that the standard model hears.
constexpr std::size_t mostSamples = 57'600'000;

void send(const protocol::Message& message) {
    // The duplicate leaves standard output itself open for later messages, since send() runs many
    // times.
    FileDescriptor(dup(STDOUT_FILENO)).write(protocol::line(message));
}

// Reads until the input ends, then reinterprets the bytes as floats without converting their
// order.
std::vector<float> readSamples() {
    const FileDescriptor input(dup(STDIN_FILENO));
    std::string bytes;
    std::string block(1 << 20, '\0');
    while (const auto count = input.readSome(block)) {
        bytes.append(block, 0, count);
        // The limit is 57,600,000 × 4 = 230,400,000 bytes. Testing after each block keeps the
        // excess held in memory to one block of 1 MiB at most.
        require(bytes.size() <= mostSamples * sizeof(float), SpeakerError::resourceLimit);
    }
    // Input that stops inside a float is refused: 10 bytes would leave 2 over.
    require(bytes.size() % sizeof(float) == 0, SpeakerError::invalidSource);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    return samples;
}

// Works in two passes: the diarizer finds who speaks when, then the embedder computes a vector for
// each chunk that embeddingChunks() makes of those segments. Both passes read the same samples.
SpeakerSDKOutput analyze(const char* segmentation, const char* embedding, float threshold) {
    const auto samples = readSamples();
    require(!samples.empty(), SpeakerError::invalidSource);
    SpeakerDiarizer diarizer(segmentation, embedding, threshold);
    const auto found = diarizer.diarize(samples, [](int done, int total) { send(protocol::Progress{done, total}); });

    SpeakerSDKOutput output;
    std::vector<SpeakerSegment> frames;
    for (const auto& segment : found) {
        auto label = std::to_string(segment.speaker);
        // The label is copied here and moved on the next line, so the two must stay in this order.
        output.segments.push_back({label, segment.start, segment.end, 1.0});
        // Seconds become sample positions, with fractions cut off: 1.25 s is frame 20,000.
        frames.push_back({std::move(label), static_cast<std::int64_t>(segment.start * 16'000),
                          static_cast<std::int64_t>(segment.end * 16'000)});
    }
    SpeakerEmbedder embedder(embedding);
    for (const auto& chunk : SpeakerRules::embeddingChunks(frames)) {
        // A chunk may reach past the last sample, so its end is clipped: with 160,000 samples,
        // 152,000 to 168,000 becomes 152,000 to 160,000, reported as 9.5 s to 10 s.
        const auto end = std::min<std::size_t>(static_cast<std::size_t>(chunk.endFrame), samples.size());
        const auto start = static_cast<std::size_t>(chunk.startFrame);
        // Nothing is left of a chunk that starts at or after the end. Without this, the unsigned
        // `end - start` below could wrap around to a huge length.
        if (start >= end)
            continue;
        output.embeddings.push_back({chunk.label,
                                     static_cast<double>(start) / 16'000,
                                     static_cast<double>(end) / 16'000,
                                     embedder.embed(std::span(samples).subspan(start, end - start)),
                                     {}});
    }
    return output;
}

// Returns 0 after an answer, 1 after a Failure message and 2 for bad arguments, where only
// standard error gets text.
int run(int count, char** arguments) {
    float threshold = 0;
    const std::string_view text = count == 4 ? arguments[3] : "";
    // The range is tested in negated form so that NaN, which from_chars() can parse, is refused
    // too. The count is tested first, as arguments[3] is read only when there are four.
    if (count != 4 || std::from_chars(text.data(), text.data() + text.size(), threshold).ec != std::errc() ||
        !(threshold > 0 && threshold < 2)) {
        std::fputs("usage: orvane-speakers SEGMENTATION EMBEDDING THRESHOLD < samples\n", stderr);
        return 2;
    }
    try {
        send(analyze(arguments[1], arguments[2], threshold));
        return 0;
    } catch (const Error<SpeakerError>& error) {
        send(protocol::Failure{std::string(rawValue(error.code()))});
    } catch (const Error<SpeechRuntimeError>& error) {
        send(protocol::Failure{std::string(rawValue(error.code()))});
    }
    return 1;
}

} // namespace
} // namespace orvane

int main(int count, char** arguments) {
    return orvane::run(count, arguments);
}
