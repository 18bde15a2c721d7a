#pragma once

#include "core/post/PostChunkSpan.h"

// What is said to Gemini and how its answers are read; GeminiPostClient does the talking. The hosted service shares
// the limits and the form of the rows. Failures are PostTranscriptionError unless another is named.
namespace orvane::GeminiPostProtocol {

// Larger audio is uploaded first.
inline constexpr std::size_t inlineBytes = 10 << 20;
inline constexpr std::size_t maximumBytes = 64 << 20;
inline constexpr std::int64_t chunkFrames = PCM16WAV::maximumFrames(true);
// Of the text that names the participants.
inline constexpr std::size_t maximumHintBytes = 4096;
inline constexpr std::int64_t minimumRetryFrames = 960'000;
inline constexpr int maximumReductions = 3;
inline constexpr std::string_view unknownSpeaker = "未知说话人";

enum class AudioType { wav, m4a };
constexpr auto rawValues(AudioType) {
    return std::to_array<std::string_view>({"audio/wav", "audio/m4a"});
}

// How long a chunk of `frames` may be when it is sent again because its answer was cut short, in a job that has been
// shortened `reductions` times. Nothing when it cannot be shortened.
std::optional<std::int64_t> reducedFrames(std::int64_t frames, int reductions);

// The bodies of a generateContent request.
std::string inlineRequest(std::string_view audio, AudioType type, std::string_view participants);
std::string fileRequest(std::string_view fileAddress, AudioType type, std::string_view participants);

// Throws what a status other than 2xx means. `isGeneration` tells that request from those of the Files API.
void checkStatus(int status, std::string_view body, bool isGeneration);

// An answer that reached the model's output limit is `truncated`.
PostChunkText decode(std::string_view body, const PostChunkSpan& span);
// The hosted service's result for its job `jobID`. A malformed document is ManagedFailure::invalidResponse.
PostChunkText decodeManaged(std::string_view body, std::string_view jobID, const PostChunkSpan& span);

} // namespace orvane::GeminiPostProtocol
