/*
 * Recognizes speech while it arrives, through sherpa-onnx's streaming C functions. Accepted
 * samples go into one stream, which lasts as long as the recognizer; step() decodes them piece by
 * piece, and the text so far can be read at any time. Once an endpoint is reported, taking the
 * utterance copies its text and timing and resets the stream for the next one.
 */
#include "platform/speech/OnlineRecognizer.h"

#include "base/Json.h"
#include "platform/speech/SherpaPrivate.h"

namespace orvane {

namespace {

using namespace sherpa;

// Looked up once for each recognizer, when its members are initialized, so that the calls made for
// every piece of audio need no lookup by name.
struct OnlineCalls {
    template <class Result>
    using OnStream = Result(const void* recognizer, const void* stream);

    const void* (*create)(const OnlineConfig*) = function<const void*(const OnlineConfig*)>("CreateOnlineRecognizer");
    const void* (*createStream)(const void*) = function<const void*(const void*)>("CreateOnlineStream");
    void (*accept)(const void*, std::int32_t, const float*, std::int32_t) =
        function<void(const void*, std::int32_t, const float*, std::int32_t)>("OnlineStreamAcceptWaveform");
    void (*inputFinished)(const void*) = function<void(const void*)>("OnlineStreamInputFinished");
    OnStream<std::int32_t>* isReady = function<OnStream<std::int32_t>>("IsOnlineStreamReady");
    OnStream<void>* decode = function<OnStream<void>>("DecodeOnlineStream");
    OnStream<std::int32_t>* isEndpoint = function<OnStream<std::int32_t>>("OnlineStreamIsEndpoint");
    OnStream<void>* reset = function<OnStream<void>>("OnlineStreamReset");
    OnStream<const OnlineResult*>* result = function<OnStream<const OnlineResult*>>("GetOnlineStreamResult");
    void (*destroyResult)(const OnlineResult*) = function<void(const OnlineResult*)>("DestroyOnlineRecognizerResult");
    void (*destroyStream)(const void*) = function<void(const void*)>("DestroyOnlineStream");
    void (*destroy)(const void*) = function<void(const void*)>("DestroyOnlineRecognizer");
};

// A result whose details cannot be read is still a text.
void readTiming(const char* details, Recognition& recognition) {
    try {
        const Json json = parseJson(details);
        const auto start = field<double>(json, "start_time");
        for (const double offset : field<std::vector<double>>(json, "timestamps"))
            recognition.times.push_back(start + offset);
        if (auto tokens = fieldIfValid<std::vector<std::string>>(json, "tokens"))
            recognition.tokens = std::move(*tokens);
    } catch (const Error<JsonError>&) {
    }
}

class OnlineRecognizer final : public StreamingRecognizer {
public:
    explicit OnlineRecognizer(const std::filesystem::path& folder)
        : recognizer_(own(create(folder), calls_.destroy, SpeechRuntimeError::cannotLoadModel)),
          stream_(
              own(calls_.createStream(recognizer_.get()), calls_.destroyStream, SpeechRuntimeError::cannotLoadModel)) {}

    // Only hands the samples over; the decoding is done in step().
    void accept(std::span<const float> samples) override {
        calls_.accept(stream_.get(), speechSampleRate, samples.data(), static_cast<std::int32_t>(samples.size()));
    }

    void finishInput() override { calls_.inputFinished(stream_.get()); }

    // Decodes once at most. Callers repeat it until it gives false, which means that the stream
    // has too little audio for another step.
    bool step() override {
        if (!calls_.isReady(recognizer_.get(), stream_.get()))
            return false;
        calls_.decode(recognizer_.get(), stream_.get());
        return true;
    }

    bool isAtEndpoint() override { return calls_.isEndpoint(recognizer_.get(), stream_.get()) != 0; }

    // Leaves the stream as it is, so the same words come again, perhaps revised, until the
    // utterance is taken.
    std::string partialText() override {
        const auto current = result();
        return current->text ? current->text : "";
    }

    Recognition takeUtterance() override {
        const auto current = result();
        Recognition recognition;
        recognition.text = current->text ? current->text : "";
        // Without text there is no timing to keep, but the stream is reset all the same.
        if (current->json && !recognition.text.empty())
            readTiming(current->json, recognition);
        // Last, once text and timing have been copied, because the reset clears what the stream
        // has recognized.
        calls_.reset(recognizer_.get(), stream_.get());
        return recognition;
    }

private:
    // Runs while the constructor is still initializing recognizer_, so it may use calls_ but
    // neither of the handles.
    const void* create(const std::filesystem::path& folder) const {
        // Named variables, because the configuration keeps pointers into them until the recognizer
        // is created.
        const auto encoder = folder / "encoder.int8.onnx", decoder = folder / "decoder.onnx",
                   joiner = folder / "joiner.int8.onnx", tokens = folder / "tokens.txt";
        OnlineConfig config{};
        config.sampleRate = speechSampleRate;
        config.featureDimension = 80;
        config.encoder = encoder.c_str();
        config.decoder = decoder.c_str();
        config.joiner = joiner.c_str();
        config.tokens = tokens.c_str();
        config.threads = 1;
        config.provider = "cpu";
        config.decodingMethod = "greedy_search";
        // An endpoint comes after 2.4 seconds of silence if nothing was recognized, after 0.8
        // seconds once there is text, or when the utterance reaches 25 seconds. With text, a pause
        // of 1 second therefore ends it; without, it does not.
        config.enableEndpoint = 1;
        config.silenceWithoutText = 2.4f;
        config.silenceAfterText = 0.8f;
        config.longestUtterance = 25;
        return calls_.create(&config);
    }

    // Each call fetches a new result, which its handle destroys; text read from it must be copied
    // before the handle goes.
    Handle<OnlineResult> result() const {
        return own(calls_.result(recognizer_.get(), stream_.get()), calls_.destroyResult, SpeechRuntimeError::noResult);
    }

    // The order of these three matters: the calls are needed to make the recognizer, and the
    // recognizer to make the stream. Destruction runs in reverse, so the stream goes before its
    // recognizer.
    const OnlineCalls calls_{};
    const Handle<> recognizer_;
    const Handle<> stream_;
};

} // namespace

std::unique_ptr<StreamingRecognizer> loadOnlineRecognizer(const std::filesystem::path& folder) {
    return std::make_unique<OnlineRecognizer>(folder);
}

} // namespace orvane
