/*
 * Wraps the speaker functions of sherpa-onnx in two classes: one splits audio into segments by
 * speaker, the other turns audio into a vector of floats. Each constructor creates its native
 * object from model files and keeps it in a handle, which the methods then pass to the library.
 * Results are copied into vectors before their handles release the native memory. A null from the
 * library becomes cannotLoadModel in a constructor and noResult in a method.
 */
#include "platform/speech/SpeakerDiarizer.h"

#include "platform/speech/SherpaPrivate.h"

namespace orvane {

namespace {

using namespace sherpa;

// Speech shorter than this is dropped, and pauses shorter than that are bridged, in seconds.
constexpr float shortestSpeech = 0.3f;
constexpr float shortestPause = 0.5f;

// Returns the raw pointer, null on failure, for the constructor to check and own. The config only
// borrows the characters of the two paths, which outlive this call.
const void* createDiarizer(const std::filesystem::path& segmentation, const std::filesystem::path& embedding,
                           float threshold) {
    // The braces zero the whole struct, which leaves both debug flags at 0 without naming them.
    DiarizationConfig config{};
    config.segmentation = segmentation.c_str();
    config.segmentationThreads = 2;
    config.segmentationProvider = "cpu";
    config.embedding = embedding.c_str();
    config.embeddingThreads = 2;
    config.embeddingProvider = "cpu";
    config.clusters = -1;
    config.threshold = threshold;
    config.shortestSpeech = shortestSpeech;
    config.shortestPause = shortestPause;
    return function<const void*(const DiarizationConfig*)>("CreateOfflineSpeakerDiarization")(&config);
}

const void* createExtractor(const std::filesystem::path& model) {
    EmbeddingConfig config{};
    config.model = model.c_str();
    config.threads = 2;
    config.provider = "cpu";
    return function<const void*(const EmbeddingConfig*)>("CreateSpeakerEmbeddingExtractor")(&config);
}

// A C callback cannot carry a std::function, so the caller's Progress travels as the untyped
// argument and is called from here. An empty one is skipped, since calling it would throw
// std::bad_function_call.
int report(std::int32_t done, std::int32_t total, void* argument) {
    const auto& progress = *static_cast<const SpeakerDiarizer::Progress*>(argument);
    if (progress)
        progress(done, total);
    return 0;
}

} // namespace

SpeakerDiarizer::SpeakerDiarizer(const std::filesystem::path& segmentation, const std::filesystem::path& embedding,
                                 float threshold)
    : diarizer_(own(createDiarizer(segmentation, embedding, threshold),
                    function<void(const void*)>("DestroyOfflineSpeakerDiarization"),
                    SpeechRuntimeError::cannotLoadModel)) {}

std::vector<DiarizedSegment> SpeakerDiarizer::diarize(std::span<const float> samples, const Progress& progress) {
    using Callback = std::int32_t (*)(std::int32_t, std::int32_t, void*);
    // The callback gets the address of the caller's progress, which stays valid because the call
    // blocks until the audio is done. The const_cast only satisfies the void* parameter: report()
    // reads it as const again.
    const auto result =
        own(function<const void*(const void*, const float*, std::int32_t, Callback, void*)>(
                "OfflineSpeakerDiarizationProcessWithCallback")(diarizer_.get(), samples.data(),
                                                                static_cast<std::int32_t>(samples.size()), report,
                                                                const_cast<Progress*>(&progress)),
            function<void(const void*)>("OfflineSpeakerDiarizationDestroyResult"), SpeechRuntimeError::noResult);
    const auto count =
        function<std::int32_t(const void*)>("OfflineSpeakerDiarizationResultGetNumSegments")(result.get());
    std::vector<DiarizedSegment> segments;
    // Silence is a valid answer, so it leaves here with an empty list. Further down, a null
    // segment array would be reported as noResult.
    if (count <= 0)
        return segments;
    // This is one array with count elements, released as a whole by its own destroy function.
    // Being declared after result, it is released before it.
    const auto sorted = own(function<const DiarizationSegment*(const void*)>(
                                "OfflineSpeakerDiarizationResultSortByStartTime")(result.get()),
                            function<void(const DiarizationSegment*)>("OfflineSpeakerDiarizationDestroySegment"),
                            SpeechRuntimeError::noResult);
    for (std::int32_t index = 0; index < count; ++index) {
        const auto& segment = sorted.get()[index];
        segments.push_back({segment.start, segment.end, segment.speaker});
    }
    return segments;
}

SpeakerEmbedder::SpeakerEmbedder(const std::filesystem::path& model)
    : extractor_(own(createExtractor(model), function<void(const void*)>("DestroySpeakerEmbeddingExtractor"),
                     SpeechRuntimeError::cannotLoadModel)) {}

int SpeakerEmbedder::dimension() const {
    return function<std::int32_t(const void*)>("SpeakerEmbeddingExtractorDim")(extractor_.get());
}

// Each call feeds a fresh stream, so no audio carries over from one stretch to the next. The steps
// must keep their order: accept the samples, mark the input as finished, check readiness, then
// compute.
std::vector<float> SpeakerEmbedder::embed(std::span<const float> samples) {
    const auto stream =
        own(function<const void*(const void*)>("SpeakerEmbeddingExtractorCreateStream")(extractor_.get()),
            function<void(const void*)>("DestroyOnlineStream"), SpeechRuntimeError::noResult);
    function<void(const void*, std::int32_t, const float*, std::int32_t)>("OnlineStreamAcceptWaveform")(
        stream.get(), speechSampleRate, samples.data(), static_cast<std::int32_t>(samples.size()));
    function<void(const void*)>("OnlineStreamInputFinished")(stream.get());
    // Audio from which the extractor cannot compute a vector ends as noResult here, before the
    // computation is tried.
    require(function<std::int32_t(const void*, const void*)>("SpeakerEmbeddingExtractorIsReady")(extractor_.get(),
                                                                                                 stream.get()) != 0,
            SpeechRuntimeError::noResult);
    const auto vector =
        own(function<const float*(const void*, const void*)>("SpeakerEmbeddingExtractorComputeEmbedding")(
                extractor_.get(), stream.get()),
            function<void(const float*)>("SpeakerEmbeddingExtractorDestroyEmbedding"), SpeechRuntimeError::noResult);
    // The returned pointer has no length, so dimension() supplies it: with a dimension of 192, the
    // floats from 0 to 191 are copied. The copy is complete before the handle frees the original.
    return {vector.get(), vector.get() + dimension()};
}

} // namespace orvane
