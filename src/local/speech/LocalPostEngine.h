#pragma once

#include "base/Worker.h"
#include "local/speech/LocalPostRecognizing.h"
#include "local/speech/OfflineDecoder.h"

namespace orvane {

// Transcribes the chunks of one job with the model of `selection`, on a thread of its own. Sentences are also cut
// where the speaker of `turns` changes. A model that does not stream stays loaded from chunk to chunk.
class LocalPostEngine final : public LocalPostRecognizing {
public:
    LocalPostEngine(SpeechModelsPtr models, LocalPostModel selection, std::vector<SpeakerTurn> turns = {})
        : models_(std::move(models)), selection_(std::move(selection)), turns_(std::move(turns)) {}
    ~LocalPostEngine() override;

    Task<PostChunkText> transcribe(std::string wav, PostSendingChunk chunk, Progress progress) override;
    // The blocking heart of transcribe(): `pcm16` is the audio of `span`.
    PostChunkText recognize(std::string_view pcm16, const PostChunkSpan& span, const Progress& progress,
                            const std::stop_token& stop);

private:
    std::vector<TimedPhrase> stream(std::string_view pcm16, const PostChunkSpan& span, const Progress& progress,
                                    const std::stop_token& stop) const;
    std::vector<TimedPhrase> decode(std::string_view pcm16, const PostChunkSpan& span, const Progress& progress,
                                    const std::stop_token& stop);

    const SpeechModelsPtr models_;
    const LocalPostModel selection_;
    const std::vector<SpeakerTurn> turns_;
    std::unique_ptr<OfflineDecoder> offline_;
    // Every chunk of the job is recognized on this one thread. The allocator keeps a heap for each thread, and a
    // thread of its own for each chunk left the process a heap as large as a chunk's model and buffers for each chunk
    // of the job, so that what a job held grew with the length of its recording.
    Worker recognizer_{"speech"};
};

} // namespace orvane
