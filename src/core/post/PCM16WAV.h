#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::PCM16WAV {

// The one framing of chunk audio: a 44-byte header, then 16-bit mono samples at 16 kHz.
// Every refusal is PostTranscriptionError::invalidInput.

inline constexpr int sampleRate = 16000;
inline constexpr int headerBytes = 44;
inline constexpr int bytesPerFrame = 2;

constexpr std::int64_t maximumFrames(bool gemini) {
    return gemini ? 28'800'000 : 2'880'000;
}

std::string header(std::int64_t frames, bool gemini = false);

// The frame count of `wav`, whose header must be exactly the one that header() writes.
std::int64_t frames(std::string_view wav, bool gemini = false);

} // namespace orvane::PCM16WAV
