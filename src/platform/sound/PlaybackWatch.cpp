#include "platform/sound/PlaybackWatch.h"

#include "base/Error.h"
#include "base/Log.h"

#include <pulse/pulseaudio.h>

#include <utility>

namespace orvane {

PlaybackWatch::PlaybackWatch(std::shared_ptr<SoundServer> server, std::optional<SoundApplication> application,
                             AudioFormat format)
    : server_(std::move(server)),
      application_(std::move(application)),
      format_(format),
      listening_(server_->onNewPlayback([this](std::uint32_t index) { ask(index); })) {}

PlaybackWatch::~PlaybackWatch() {
    listening_.reset();
    std::vector<Opened> opened;
    {
        const SoundServer::Lock lock(*server_);
        for (pa_operation* question : questions_) {
            pa_operation_cancel(question);
            pa_operation_unref(question);
        }
        opened = std::exchange(opened_, {});
    }
}

std::vector<PlaybackWatch::Opened> PlaybackWatch::take() {
    const SoundServer::Lock lock(*server_);
    return std::exchange(opened_, {});
}

// The answers that have come are let go of at the next question.
void PlaybackWatch::ask(std::uint32_t index) {
    std::erase_if(questions_, [](pa_operation* question) {
        if (pa_operation_get_state(question) == PA_OPERATION_RUNNING)
            return false;
        pa_operation_unref(question);
        return true;
    });
    auto* question = pa_context_get_sink_input_info(
        server_->context(), index,
        [](pa_context*, const pa_sink_input_info* input, int, void* self) {
            auto& watch = *static_cast<PlaybackWatch*>(self);
            if (const auto playback = input ? playbackOf(*watch.server_, *input) : std::nullopt)
                watch.open(*playback);
        },
        this);
    if (question)
        questions_.push_back(question);
}

void PlaybackWatch::open(const Playback& playback) {
    if (application_ && playback.application != *application_)
        return;
    const auto lock = SoundServer::Lock::heldByCallback(*server_);
    try {
        opened_.push_back({playback, std::make_unique<RecordStream>(lock, server_, playback, format_),
                           server_->newsLateBy(lock).value_or(Duration())});
    } catch (const Error<SoundError>& error) {
        logWarning("sound", "a new playback could not be followed at once: {}", error.detail());
    }
}

} // namespace orvane
