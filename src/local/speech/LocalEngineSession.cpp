#include "local/speech/LocalEngineSession.h"

#include "core/live/RealtimeAudio.h"
#include "core/speech/SystemSpeechEngineError.h"

namespace orvane {

namespace {

constexpr std::size_t maximumPacketBytes = 64'000;
constexpr int modelEventLimit = 256;
constexpr int systemEventLimit = 4096;

} // namespace

Task<> LocalEngineSession::start() {
    return onWorker([this](const std::stop_token& stop) {
        require(!std::exchange(started_, true) && !closed_.stop_requested(), RealtimeError::busy);
        thread_ = ProcessorWait::ofThisThread();
        decoder_.emplace(models_->loadStreaming(choice_, Hearing::live, stop), StreamingDecoder::Mode::live,
                         [this](const StreamingDecoder::Result& result) { publish(result); });
        throwIfCancelled(stop);
        enqueue(RealtimeSignal::started);
    });
}

Task<RealtimeEvent> LocalEngineSession::receive() {
    auto event = co_await events_.receive();
    if (!event || closed_.stop_requested())
        throw Cancelled();
    {
        const std::scoped_lock lock(delivery_);
        --undelivered_;
    }
    delivered_.notify_all();
    co_return std::move(*event);
}

bool LocalEngineSession::waitsForReceiver() const {
    const std::scoped_lock lock(delivery_);
    return waitsForReceiver_;
}

Task<> LocalEngineSession::send(std::string audio, std::int64_t startFrame) {
    return onWorker([this, audio = std::move(audio), startFrame](const std::stop_token& stop) {
        requireRunning();
        const bool valid = !audio.empty() && audio.size() <= maximumPacketBytes &&
                           audio.size() % RealtimeAudio::bytesPerFrame == 0 && startFrame >= decoder_->frames();
        choice_.model ? require(valid, RealtimeError::invalidInput)
                      : require(valid, SystemSpeechEngineError::invalidAudio);
        // The recognizer runs at its fair share, which keeps up beside a busy machine, and gives way further only
        // while the recording that it follows falls behind.
        waitWhileClaimed(stop);
        if (startFrame > decoder_->frames())
            decoder_->skipTo(startFrame, stop);
        decoder_->feed(audio, stop);
    });
}

Task<> LocalEngineSession::finish() {
    return onWorker([this](const std::stop_token& stop) {
        requireRunning();
        decoder_->finish(stop);
        enqueue(RealtimeSignal::finished);
        events_.close();
        decoder_.reset();
    });
}

void LocalEngineSession::cancel() {
    if (!closed_.request_stop())
        return;
    events_.close();
    // Behind whatever is being decoded, which stops at its next step.
    (ended_ ? tail_ : worker_).post([this] {
        const std::scoped_lock working(working_);
        decoder_.reset();
    });
}

// The calls never overlap, so the one that moves to the second worker follows all that the first one ran.
Task<> LocalEngineSession::onWorker(std::function<void(const std::stop_token&)> work) {
    const bool tail = ended_;
    co_await (tail ? tail_ : worker_).run([&](std::stop_token caller) {
        const std::scoped_lock working(working_);
        if (tail)
            tailThread_ = ProcessorWait::ofThisThread();
        std::stop_source either;
        const auto requestStop = [&] { either.request_stop(); };
        const std::stop_callback byCaller(caller, requestStop), byCancel(closed_.get_token(), requestStop);
        try {
            work(either.get_token());
        } catch (const Error<SpeechRuntimeError>&) {
            throw Error(RealtimeError::providerFailed);
        }
    });
}

void LocalEngineSession::requireRunning() const {
    const bool running = decoder_ && !closed_.stop_requested();
    choice_.model ? require(running, RealtimeError::invalidInput)
                  : require(running, SystemSpeechEngineError::notStarted);
}

void LocalEngineSession::publish(const StreamingDecoder::Result& result) {
    if (auto sentence = mapper_.map(result.text, result.isFinal, result.start, result.end - result.start))
        enqueue(std::move(*sentence));
}

// A receiver that is slow to take the events is no failed recognizer: a newer partial version of a sentence that still
// waits takes its place, and a full backlog holds the recognizer until the receiver takes one, or the session is
// cancelled.
void LocalEngineSession::enqueue(RealtimeEvent event) {
    const auto supersedes = [](const RealtimeEvent& waiting, const RealtimeEvent& newer) {
        const auto* old = std::get_if<RealtimeSentence>(&waiting);
        const auto* next = std::get_if<RealtimeSentence>(&newer);
        return old && next && !old->isFinal && !next->isFinal && old->sentenceID == next->sentenceID;
    };
    std::unique_lock lock(delivery_);
    if (events_.replaceNewest(event, supersedes))
        return;
    waitsForReceiver_ = true;
    delivered_.wait(lock, closed_.get_token(),
                    [&] { return undelivered_ < (choice_.model ? modelEventLimit : systemEventLimit); });
    waitsForReceiver_ = false;
    ++undelivered_;
    events_.send(std::move(event));
}

} // namespace orvane
