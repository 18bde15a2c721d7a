/*
 * Turns one chunk of WAV audio into sentences with times. transcribe() checks the chunk and hands
 * its samples to recognizer_, where recognize() picks stream() for the system recognizer and
 * streaming models or decode() for the others, and chunkText() places the phrases in the span. A
 * streaming decoder lives for one chunk, while offline_ is made by the first decode() and kept
 * until the destructor. No lock guards offline_, so recognize() must not run for two chunks at
 * once.
 */
#include "local/speech/LocalPostEngine.h"

#include "base/Log.h"
#include "base/Text.h"
#include "base/Worker.h"
#include "core/post/PostTranscriptionError.h"
#include "local/speech/StreamingDecoder.h"
#include "platform/process/Memory.h"

namespace orvane {

namespace {

// Holds 8,000 samples of 16 bits. Progress is reported once per slice, so the size sets how often.
constexpr std::size_t sliceBytes = 16'000;

// Phrase times count from the start of the chunk. A phrase whose times are unusable, or that the
// span does not place, keeps its text and only lowers the coverage: of three phrases with one
// where start equals end, two are timed and the result is partial. With none timed, coverage keeps
// its default.
PostChunkText chunkText(const std::vector<TimedPhrase>& phrases, const PostChunkSpan& span) {
    PostChunkText result;
    result.origin = span.origin;
    std::size_t timed = 0;
    for (const TimedPhrase& phrase : phrases) {
        PostSentence& sentence = result.sentences.emplace_back();
        sentence.text = text::repairUtf8(phrase.text);
        sentence.origin = span.origin;
        if (phrase.start >= 0 && phrase.start < phrase.end &&
            span.place(sentence, span.startSeconds() + phrase.start, span.startSeconds() + phrase.end))
            ++timed;
        result.fullText += (result.fullText.empty() ? "" : "\n") + sentence.text;
    }
    if (timed > 0)
        result.coverage = timed == phrases.size() ? TranscriptCoverage::complete : TranscriptCoverage::partial;
    return result;
}

} // namespace

// What the job's chunks and models held goes back to the system, or an idle window would stay as large as the job
// made it. Gigabytes take a while to free, and this is the main thread.
LocalPostEngine::~LocalPostEngine() {
    // Static, so it outlives the engine and the destructor need not wait for the decoder to be
    // freed.
    static Worker unloader("speech unload");
    unloader.post([decoder = std::move(offline_)] mutable {
        decoder.reset();
        returnFreedMemoryInBackground();
    });
}

Task<PostChunkText> LocalPostEngine::transcribe(std::string wav, PostSendingChunk chunk, Progress progress) {
    co_await checkCancelled();
    require(chunk.configuration.fields().localPost == selection_, PostTranscriptionError::invalidInput);
    require(PCM16WAV::frames(wav) == chunk.audio.frameCount, PostTranscriptionError::invalidInput);
    // The references hold because wav, chunk and progress stay in the coroutine's frame while it
    // awaits.
    co_return co_await recognizer_.run([&](std::stop_token stop) {
        return recognize(std::string_view(wav).substr(PCM16WAV::headerBytes), chunk.span(), progress, stop);
    });
}

PostChunkText LocalPostEngine::recognize(std::string_view pcm16, const PostChunkSpan& span, const Progress& progress,
                                         const std::stop_token& stop) {
    try {
        const bool streams = !selection_.model || supportsStreaming(*selection_.model);
        const auto phrases = streams ? stream(pcm16, span, progress, stop) : decode(pcm16, span, progress, stop);
        // A stop that came during recognition wins over the phrases already found.
        throwIfCancelled(stop);
        return chunkText(phrases, span);
    } catch (const Error<SpeechRuntimeError>& error) {
        // The error thrown next carries only a code, so the cause is logged here.
        logError("speech", "{}", error.what());
        throw Error(error.code() == SpeechRuntimeError::noResult ? PostTranscriptionError::invalidResponse
                                                                 : PostTranscriptionError::unavailable);
    }
}

std::vector<TimedPhrase> LocalPostEngine::stream(std::string_view pcm16, const PostChunkSpan& span,
                                                 const Progress& progress, const std::stop_token& stop) const {
    std::vector<double> switches;
    if (selection_.model)
        for (const std::int64_t position : MeetingSegmentation::changes(turns_, span.startFrame, span.frameCount))
            switches.push_back(static_cast<double>(position) / speechSampleRate);
    std::vector<TimedPhrase> phrases;
    StreamingDecoder decoder(
        models_->loadStreaming(selection_, Hearing::file, stop), StreamingDecoder::Mode::file,
        [&](const StreamingDecoder::Result& result) { phrases.push_back({result.text, result.start, result.end}); },
        std::move(switches));
    // The last slice may be shorter: 40,000 bytes are fed as 16,000, 16,000 and 8,000.
    for (std::size_t offset = 0; offset < pcm16.size(); offset += sliceBytes) {
        decoder.feed(pcm16.substr(offset, sliceBytes), stop);
        progress(decoder.frames());
    }
    decoder.finish(stop);
    return phrases;
}

std::vector<TimedPhrase> LocalPostEngine::decode(std::string_view pcm16, const PostChunkSpan& span,
                                                 const Progress& progress, const std::stop_token& stop) {
    // recognize() streams when no model is selected, so selection_.model has a value here. If
    // loading throws, offline_ stays empty and the next chunk tries again.
    if (!offline_)
        offline_ = std::make_unique<OfflineDecoder>(*models_, *selection_.model, selection_.locale, stop);
    auto switches = MeetingSegmentation::changes(turns_, span.startFrame, span.frameCount);
    if (selection_.model == XASRModel::fireRed)
        std::ranges::copy(MeetingSegmentation::interruptions(turns_, span.startFrame, span.frameCount),
                          std::back_inserter(switches));
    return offline_->decode(samplesOfPcm16(pcm16), switches, progress, stop);
}

} // namespace orvane
