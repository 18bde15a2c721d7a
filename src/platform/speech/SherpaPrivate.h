/*
 * Mirrors the C structs of sherpa-onnx by hand and gives typed access to its functions. A caller
 * fills a zeroed config, gets a function through function<Signature>(), which goes through
 * symbol(), and hands the pointer that comes back to own(), which turns null into an Error and
 * pairs the rest with their destroy function. The static_asserts pin sizes and offsets, because no
 * compiler check links these structs to the library.
 */
#pragma once

#include "base/Error.h"
#include "platform/speech/StreamingRecognizer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// What we use of the C interface of sherpa-onnx, whose package has no header. The layouts hold for one version only,
// and the members that we leave zero are spelt as padding.
namespace orvane::sherpa {

inline constexpr std::string_view version = "1.13.4";

struct OnlineConfig {
    std::int32_t sampleRate, featureDimension;
    const char *encoder, *decoder, *joiner;
    // The byte arrays stand in for members that are not set here but must still take up their
    // room. These 24 bytes follow joiner at 24 to 32 and put tokens at 56.
    std::byte otherModels[24];
    const char* tokens;
    std::int32_t threads;
    const char* provider;
    std::byte modelOptions[64];
    const char* decodingMethod;
    std::int32_t activePaths, enableEndpoint;
    float silenceWithoutText, silenceAfterText, longestUtterance;
    std::byte rest[100];
};
// A member of the wrong size shifts all that follow it, and the library would then read pointers
// from the wrong place. Implicit alignment counts too: threads ends at 68, yet provider begins at
// 72.
static_assert(sizeof(OnlineConfig) == 272 && offsetof(OnlineConfig, tokens) == 56 &&
              offsetof(OnlineConfig, provider) == 72 && offsetof(OnlineConfig, decodingMethod) == 144 &&
              offsetof(OnlineConfig, silenceWithoutText) == 160);

struct OnlineResult {
    const char* text;
    std::byte unused[32];
    const char* json;
};
static_assert(offsetof(OnlineResult, json) == 40);

struct OfflineConfig {
    std::int32_t sampleRate, featureDimension;
    const char *encoder, *decoder, *joiner;
    std::byte otherModels[72];
    const char* tokens;
    std::int32_t threads;
    const char* provider;
    std::byte beforeFireRed[96];
    const char *fireRedEncoder, *fireRedDecoder;
    std::byte beforeQwen[176];
    const char *qwenFrontEnd, *qwenEncoder, *qwenDecoder, *qwenTokenizer;
    std::int32_t totalLength, newTokens;
    float temperature, topP;
    std::int32_t seed;
    std::byte afterQwen[60];
    const char* decodingMethod;
    std::byte rest[72];
};
static_assert(sizeof(OfflineConfig) == 608 && offsetof(OfflineConfig, tokens) == 104 &&
              offsetof(OfflineConfig, provider) == 120 && offsetof(OfflineConfig, fireRedEncoder) == 224 &&
              offsetof(OfflineConfig, qwenFrontEnd) == 416 && offsetof(OfflineConfig, seed) == 464 &&
              offsetof(OfflineConfig, decodingMethod) == 528);

// The arrays are bare pointers, so count is the only length that comes with them.
struct OfflineResult {
    const char* text;
    const float* timestamps;
    std::int32_t count;
    const char* joinedTokens;
    const char* const* tokens;
};
static_assert(offsetof(OfflineResult, count) == 16 && offsetof(OfflineResult, tokens) == 32);

// The function "SherpaOnnx" + `name`. The first call loads the library from the bundle, for good.
void* symbol(const char* name);

// The cast is unchecked: Signature must match the C function exactly, down to the int32_t and
// float parameters, or the call is undefined. A missing name throws in symbol(), so the result is
// never null.
template <class Signature>
Signature* function(const char* name) {
    return reinterpret_cast<Signature*>(symbol(name));
}

// The deleter is a plain function pointer that takes a const T*, as the library's destroy
// functions do. T stays void for objects that are known only by address.
template <class T = void>
using Handle = std::unique_ptr<const T, void (*)(const T*)>;

// Checks for null before the handle exists, so a Handle made here starts out non-null. The caller
// picks the error: cannotLoadModel while creating a model, noResult while using one.
template <class T>
Handle<T> own(const T* pointer, void (*destroy)(const T*), SpeechRuntimeError whenNull) {
    require(pointer != nullptr, whenNull);
    return {pointer, destroy};
}

} // namespace orvane::sherpa

namespace orvane::sherpa {

// Sets up two models, each with its own threads, debug flag and provider, followed by the
// clustering and smoothing values.
struct DiarizationConfig {
    const char* segmentation;
    std::int32_t segmentationThreads, segmentationDebug;
    const char* segmentationProvider;
    const char* embedding;
    std::int32_t embeddingThreads, embeddingDebug;
    const char* embeddingProvider;
    // -1 clusters by the threshold.
    std::int32_t clusters;
    float threshold, shortestSpeech, shortestPause;
};
static_assert(sizeof(DiarizationConfig) == 64 && offsetof(DiarizationConfig, embedding) == 24 &&
              offsetof(DiarizationConfig, clusters) == 48 && offsetof(DiarizationConfig, shortestPause) == 60);

struct DiarizationSegment {
    float start, end;
    std::int32_t speaker;
};
static_assert(sizeof(DiarizationSegment) == 12);

struct EmbeddingConfig {
    const char* model;
    std::int32_t threads, debug;
    const char* provider;
};
static_assert(sizeof(EmbeddingConfig) == 24 && offsetof(EmbeddingConfig, provider) == 16);

} // namespace orvane::sherpa
