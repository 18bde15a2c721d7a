#include "platform/speech/SphinxRecognizer.h"

#include "base/Error.h"
#include "base/Text.h"
#include "platform/audio/Pcm.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <filesystem>
#include <mutex>

namespace orvane {

namespace {

constexpr const char* acousticModel = ORVANE_SPHINX_MODELS "/en-us/en-us";
constexpr const char* languageModel = ORVANE_SPHINX_MODELS "/en-us/en-us.lm.bin";
constexpr const char* dictionary = ORVANE_SPHINX_MODELS "/en-us/cmudict-en-us.dict";

constexpr std::size_t stepSamples = speechSampleRate / 10;
constexpr std::size_t longestUtterance = 25 * speechSampleRate;
constexpr double framesPerSecond = 100;

// Live speech leaves out the second search of each utterance, over the words that the first one found: it costs a
// quarter of the recognition, which beside a busy machine is more than the recognizer gets, and it hears read English
// no better. A recording is heard with it.
ps_decoder_t* createDecoder(Hearing hearing) {
    // Loading touches the library's global state.
    static std::mutex mutex;
    const std::scoped_lock lock(mutex);
    err_set_logfp(nullptr);
    cmd_ln_t* config =
        cmd_ln_init(nullptr, ps_args(), 1, "-hmm", acousticModel, "-lm", languageModel, "-dict", dictionary,
                    "-maxhmmpf", "5000", "-fwdflat", hearing == Hearing::live ? "no" : "yes", nullptr);
    require(config != nullptr, SpeechRuntimeError::cannotLoadModel);
    ps_decoder_t* decoder = ps_init(config);
    cmd_ln_free_r(config);
    require(decoder != nullptr, SpeechRuntimeError::cannotLoadModel);
    return decoder;
}

class SphinxRecognizer final : public StreamingRecognizer {
public:
    explicit SphinxRecognizer(Hearing hearing) : decoder_(createDecoder(hearing), ps_free) { beginUtterance(); }

    void accept(std::span<const float> samples) override {
        const auto converted = toPcm16(samples);
        waiting_.insert(waiting_.end(), converted.begin(), converted.end());
    }

    void finishInput() override { inputFinished_ = true; }

    bool step() override {
        const std::size_t count = std::min(waiting_.size(), stepSamples);
        if (count == 0 || (count < stepSamples && !inputFinished_))
            return false;
        require(ps_process_raw(decoder_.get(), waiting_.data(), count, 0, 0) >= 0, SpeechRuntimeError::noResult);
        waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
        position_ += count;
        if (ps_get_in_speech(decoder_.get()) && !speechBegan_)
            speechBegan_ = position_;
        return true;
    }

    bool isAtEndpoint() override {
        return speechBegan_ && (!ps_get_in_speech(decoder_.get()) || position_ - *speechBegan_ >= longestUtterance);
    }

    std::string partialText() override {
        const char* text = speechBegan_ ? ps_get_hyp(decoder_.get(), nullptr) : nullptr;
        return text ? text : "";
    }

    Recognition takeUtterance() override {
        require(ps_end_utt(decoder_.get()) >= 0, SpeechRuntimeError::noResult);
        Recognition recognition = speechBegan_ ? words() : Recognition();
        beginUtterance();
        return recognition;
    }

private:
    // Each utterance is a stream of its own, so that its frames count from a sample that we know.
    void beginUtterance() {
        require(ps_start_stream(decoder_.get()) >= 0 && ps_start_utt(decoder_.get()) >= 0,
                SpeechRuntimeError::noResult);
        streamStart_ = position_;
        speechBegan_.reset();
    }

    double seconds(int frame) const {
        return std::min(static_cast<double>(streamStart_) / speechSampleRate + frame / framesPerSecond,
                        static_cast<double>(position_) / speechSampleRate);
    }

    Recognition words() const {
        Recognition recognition;
        for (ps_seg_t* segment = ps_seg_iter(decoder_.get()); segment; segment = ps_seg_next(segment)) {
            // Silence and noise are in brackets, and "word(2)" is a second pronunciation.
            std::string_view word = ps_seg_word(segment);
            word = word.substr(0, word.find_first_of("<[("));
            if (word.empty())
                continue;
            int first = 0, last = 0;
            ps_seg_frames(segment, &first, &last);
            recognition.tokens.emplace_back(word);
            recognition.times.push_back(seconds(first));
            recognition.end = seconds(last);
        }
        recognition.text = text::join(recognition.tokens, " ");
        return recognition;
    }

    const std::unique_ptr<ps_decoder_t, int (*)(ps_decoder_t*)> decoder_;
    std::vector<std::int16_t> waiting_;
    bool inputFinished_ = false;
    // In samples from the first one accepted.
    std::size_t position_ = 0;
    std::size_t streamStart_ = 0;
    std::optional<std::size_t> speechBegan_;
};

} // namespace

bool isSphinxModelInstalled() {
    std::error_code ignored;
    return std::ranges::all_of(std::array{acousticModel, languageModel, dictionary},
                               [&](const char* path) { return std::filesystem::exists(path, ignored); });
}

std::unique_ptr<StreamingRecognizer> loadSphinxRecognizer(Hearing hearing) {
    return std::make_unique<SphinxRecognizer>(hearing);
}

} // namespace orvane
