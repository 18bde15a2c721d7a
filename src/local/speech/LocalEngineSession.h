#pragma once

#include "base/Channel.h"
#include "base/Worker.h"
#include "core/live/RealtimeTranscriptMapper.h"
#include "local/live/RealtimeEngineSession.h"
#include "local/speech/SpeechModels.h"
#include "local/speech/StreamingDecoder.h"
#include "platform/process/ThreadPriority.h"

#include <condition_variable>
#include <mutex>

namespace orvane {

// Live transcription on this computer, by a streaming model or, where `choice` names none, by the system recognizer.
// The model is loaded, run and unloaded on the session's own thread, which gives way to the recording whenever the
// recording falls behind; once it has stopped, what is left runs on a second thread that does not, one call at a time
// as before. Misuse fails with RealtimeError for a model and with SystemSpeechEngineError for the system recognizer.
class LocalEngineSession final : public RealtimeEngineSession {
public:
    LocalEngineSession(SpeechModelsPtr models, LocalPostModel choice, const RealtimeOrigin& origin)
        : models_(std::move(models)), choice_(std::move(choice)), mapper_(origin) {}
    ~LocalEngineSession() override { cancel(); }

    bool processesOnDevice() const override { return true; }
    Duration startTimeout() const override { return 30s; }
    std::optional<Duration> receiveTimeout() const override { return std::nullopt; }
    Duration processorWait() const override { return thread_.load().total() + tailThread_.load().total(); }
    void inputEnded() override { ended_ = true; }
    // Whether the recognizer is held until the receiver takes an event.
    bool waitsForReceiver() const;

    Task<> start() override;
    Task<RealtimeEvent> receive() override;
    Task<> send(std::string audio, std::int64_t startFrame) override;
    Task<> finish() override;
    void cancel() override;

private:
    Task<> onWorker(std::function<void(const std::stop_token&)> work);
    void requireRunning() const;
    void publish(const StreamingDecoder::Result& result);
    void enqueue(RealtimeEvent event);

    const SpeechModelsPtr models_;
    const LocalPostModel choice_;
    std::stop_source closed_;
    Channel<RealtimeEvent> events_;
    mutable std::mutex delivery_;
    std::condition_variable_any delivered_;
    int undelivered_ = 0;
    bool waitsForReceiver_ = false;
    // The workers', once they have begun.
    std::atomic<ProcessorWait> thread_;
    std::atomic<ProcessorWait> tailThread_;
    std::atomic<bool> ended_ = false;
    // Held by the work of either worker.
    std::mutex working_;
    // These three belong to the work of the workers.
    bool started_ = false;
    RealtimeTranscriptMapper mapper_;
    std::optional<StreamingDecoder> decoder_;
    Worker worker_{"speech"};
    Worker tail_{"speech"};
};

} // namespace orvane
