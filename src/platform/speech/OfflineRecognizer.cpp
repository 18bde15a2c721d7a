/*
 * Recognizes a finished stretch of audio through sherpa-onnx's C functions. The constructor fills
 * a configuration for one of three model kinds and keeps the recognizer made from it. Each
 * recognition then opens its own stream, hands over all the samples, decodes once and copies the
 * result into plain C++ values, so nothing carries over between calls but the loaded model.
 */
#include "platform/speech/OfflineRecognizer.h"

#include "platform/speech/SherpaPrivate.h"

#include <list>

namespace orvane {

namespace {

using namespace sherpa;
using Kind = OfflineRecognizer::Kind;

const void* create(Kind kind, const std::filesystem::path& folder) {
    // The configuration holds bare pointers into these paths. A list never moves its elements as
    // it grows, whereas a vector could, leaving earlier pointers dangling; the paths live until
    // the recognizer has been created.
    std::list<std::filesystem::path> paths;
    const auto file = [&](const char* name) { return paths.emplace_back(folder / name).c_str(); };

    // Zeroed, so that the fields of the other model kinds stay null or 0; each case sets only its
    // own.
    OfflineConfig config{};
    config.sampleRate = speechSampleRate;
    config.featureDimension = kind == Kind::qwen3 ? 128 : 80;
    config.threads = kind == Kind::transducer ? 2 : 4;
    config.provider = "cpu";
    config.decodingMethod = "greedy_search";
    switch (kind) {
    case Kind::transducer:
        config.encoder = file("encoder.int8.onnx");
        config.decoder = file("decoder.onnx");
        config.joiner = file("joiner.int8.onnx");
        config.tokens = file("tokens.txt");
        break;
    case Kind::fireRed:
        config.fireRedEncoder = file("encoder.int8.onnx");
        config.fireRedDecoder = file("decoder.int8.onnx");
        config.tokens = file("tokens.txt");
        break;
    case Kind::qwen3:
        config.qwenFrontEnd = file("conv_frontend.onnx");
        config.qwenEncoder = file("encoder.int8.onnx");
        config.qwenDecoder = file("decoder.int8.onnx");
        config.qwenTokenizer = file("tokenizer");
        config.totalLength = 512;
        config.newTokens = 160;
        // So low a temperature leaves sampling next to no freedom, and the fixed seed helps the
        // same audio give the same text.
        config.temperature = 1e-6f;
        config.seed = 42;
        break;
    }
    return function<const void*(const OfflineConfig*)>("CreateOfflineRecognizer")(&config);
}

// Copies everything, since the result is destroyed soon after. Times and tokens are filled
// independently: where the model gives only one of them, the other stays empty, so their sizes
// need not match.
Recognition recognitionOf(const OfflineResult& result) {
    Recognition recognition;
    recognition.text = result.text ? result.text : "";
    for (std::int32_t index = 0; index < result.count; ++index) {
        if (result.timestamps)
            recognition.times.push_back(static_cast<double>(result.timestamps[index]));
        // A null token becomes an empty one and is not skipped, which keeps the tokens in step
        // with the times.
        if (result.tokens)
            recognition.tokens.emplace_back(result.tokens[index] ? result.tokens[index] : "");
    }
    return recognition;
}

} // namespace

OfflineRecognizer::OfflineRecognizer(Kind kind, const std::filesystem::path& folder)
    : recognizer_(own(create(kind, folder), function<void(const void*)>("DestroyOfflineRecognizer"),
                      SpeechRuntimeError::cannotLoadModel)) {}

Recognition OfflineRecognizer::recognize(std::span<const float> samples, const std::optional<std::string>& language) {
    const auto stream = own(function<const void*(const void*)>("CreateOfflineStream")(recognizer_.get()),
                            function<void(const void*)>("DestroyOfflineStream"), SpeechRuntimeError::cannotLoadModel);
    if (language)
        function<void(const void*, const char*, const char*)>("OfflineStreamSetOption")(stream.get(), "language",
                                                                                        language->c_str());
    function<void(const void*, std::int32_t, const float*, std::int32_t)>("AcceptWaveformOffline")(
        stream.get(), speechSampleRate, samples.data(), static_cast<std::int32_t>(samples.size()));
    function<void(const void*, const void*)>("DecodeOfflineStream")(recognizer_.get(), stream.get());
    // The temporary owner lives until the end of this full expression, so the result is destroyed
    // only after its contents have been copied, and before the stream.
    return recognitionOf(*own(function<const OfflineResult*(const void*)>("GetOfflineStreamResult")(stream.get()),
                              function<void(const OfflineResult*)>("DestroyOfflineRecognizerResult"),
                              SpeechRuntimeError::noResult));
}

} // namespace orvane
