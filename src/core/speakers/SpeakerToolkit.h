#pragma once

#include "base/JsonFields.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What the diarization toolkit answers, in seconds from the start of the audio it was given, and the lines in which
// its helper program reports to us.
namespace orvane {

struct SpeakerSDKSegment {
    std::string label;
    double start = 0;
    double end = 0;
    double quality = 0;
    ORVANE_JSON_FIELDS(label, start, end, quality)

    bool operator==(const SpeakerSDKSegment&) const = default;
};

struct SpeakerSDKEmbedding {
    std::string label;
    double start = 0;
    double end = 0;
    std::vector<float> vector;
    std::vector<double> rho;
    ORVANE_JSON_FIELDS(label, start, end, vector, rho)
};

struct SpeakerSDKOutput {
    std::vector<SpeakerSDKSegment> segments;
    std::vector<SpeakerSDKEmbedding> embeddings;
    ORVANE_JSON_FIELDS(segments, embeddings)
};

// The toolkit runs in a program of its own, which may be killed at any moment. It reads its model paths from its
// arguments and 32-bit float samples at 16 kHz from its input until the end, and writes one line per message.
namespace SpeakerToolkitProtocol {

inline constexpr std::string_view program = "orvane-speakers";
// The largest answer line, far beyond 20,000 segments and as many embeddings.
inline constexpr std::size_t longestLine = 512u << 20;

struct Progress {
    int done = 0;
    int total = 0;
};
// The child's error: a SpeakerError or SpeechRuntimeError word.
struct Failure {
    std::string code;
};
using Message = std::variant<Progress, SpeakerSDKOutput, Failure>;

std::string line(const Message& message);
// Fails with SpeakerError::invalidOutput for a line that is none of ours.
Message parse(std::string_view line);

} // namespace SpeakerToolkitProtocol

} // namespace orvane
