#include "base/Bytes.h"
#include "base/Text.h"
#include "local/speech/StreamingDecoder.h"
#include "platform/files/Files.h"
#include "platform/speech/SphinxRecognizer.h"
#include "support/Bench.h"

#include <fmt/format.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <cstring>
#include <iostream>

using namespace orvane;

namespace {

// A tenth of a second, as the live text's pump hands it on.
constexpr std::size_t packetSamples = speechSampleRate / 10;

// The read English that comes with the distribution's model, twice over.
std::vector<std::int16_t> readSpeech(const TemporaryFolder& folder) {
    const auto raw = folder / "speech.s16";
    std::vector<std::string> command{"ffmpeg", "-y", "-v", "error"};
    for (int twice = 0; twice < 2; ++twice)
        for (const char* part : {"0870", "0880", "0890", "0920", "0930"}) {
            command.emplace_back("-i");
            command.push_back(fmt::format(
                "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-{}.wav", part));
        }
    for (const auto& argument : {"-filter_complex", "concat=n=10:v=0:a=1", "-f", "s16le", "-ar", "16000", "-ac", "1"})
        command.emplace_back(argument);
    command.push_back(raw.native());
    bench::runProgram(command);
    const auto bytes = readFile(raw);
    std::vector<std::int16_t> speech(bytes.size() / sizeof(std::int16_t));
    std::memcpy(speech.data(), bytes.data(), speech.size() * sizeof(std::int16_t));
    return speech;
}

// The library alone, as its own command-line recognizer hears a stream with the same model and settings: an
// utterance ends where its voice detector hears the speech end.
std::vector<std::string> bareLibrary(const std::vector<std::int16_t>& speech) {
    err_set_logfp(nullptr);
    const std::string models = ORVANE_SPHINX_MODELS;
    cmd_ln_t* config =
        cmd_ln_init(nullptr, ps_args(), 1, "-hmm", (models + "/en-us/en-us").c_str(), "-lm",
                    (models + "/en-us/en-us.lm.bin").c_str(), "-dict", (models + "/en-us/cmudict-en-us.dict").c_str(),
                    "-maxhmmpf", "5000", "-fwdflat", "no", nullptr);
    ps_decoder_t* decoder = ps_init(config);
    cmd_ln_free_r(config);
    std::vector<std::string> heard;
    const auto end = [&] {
        ps_end_utt(decoder);
        if (const char* text = ps_get_hyp(decoder, nullptr); text && *text)
            heard.emplace_back(text);
    };
    ps_start_utt(decoder);
    bool inSpeech = false;
    for (std::size_t offset = 0; offset < speech.size(); offset += packetSamples) {
        ps_process_raw(decoder, speech.data() + offset, std::min(packetSamples, speech.size() - offset), 0, 0);
        const bool now = ps_get_in_speech(decoder) != 0;
        if (inSpeech && !now) {
            end();
            ps_start_utt(decoder);
        }
        inSpeech = now;
    }
    end();
    ps_free(decoder);
    return heard;
}

std::vector<std::string> ours(const std::vector<std::int16_t>& speech, Hearing hearing = Hearing::live) {
    std::vector<std::string> heard;
    StreamingDecoder decoder(loadSphinxRecognizer(hearing), StreamingDecoder::Mode::live, [&](const auto& result) {
        if (result.isFinal)
            heard.push_back(result.text);
    });
    for (std::size_t offset = 0; offset < speech.size(); offset += packetSamples)
        decoder.feed(bytesOf(std::span(speech).subspan(offset, std::min(packetSamples, speech.size() - offset))), {});
    decoder.finish({});
    return heard;
}

} // namespace

// The live text's recognizer on this computer, with its partial sentences, against the library that it wraps.
int main(int argc, char** argv) {
    const TemporaryFolder folder;
    const auto speech = readSpeech(folder);
    std::vector<std::string> oursHeard, bareHeard;
    double oursSeconds = 1e9, bareSeconds = 1e9, searchedTwiceSeconds = 1e9;
    for (int run = 0; run < 3; ++run) {
        oursSeconds = std::min(oursSeconds, bench::cpuSeconds([&] { oursHeard = ours(speech); }));
        bareSeconds = std::min(bareSeconds, bench::cpuSeconds([&] { bareHeard = bareLibrary(speech); }));
        searchedTwiceSeconds = std::min(searchedTwiceSeconds, bench::cpuSeconds([&] { ours(speech, Hearing::file); }));
    }
    // What the live text hears is what the library hears; `text` prints both, to hold against another build.
    fmt::print("{} sentences, {}\n", oursHeard.size(), oursHeard == bareHeard ? "the same" : "NOT the same");
    if (argc > 1 && std::string_view(argv[1]) == "text") {
        for (const auto& sentence : oursHeard)
            std::cout << "ours: " << sentence << '\n';
        for (const auto& sentence : bareHeard)
            std::cout << "bare: " << sentence << '\n';
    }
    bench::reportRatio("Live text of read English, against the bare recognizer", oursSeconds, bareSeconds, 1.1);
    // Live speech leaves out the second search of each utterance, which a recording is heard with.
    bench::reportRatio("Live text of read English, against the same with a recording's second search", oursSeconds,
                       searchedTwiceSeconds, 0.85);
}
