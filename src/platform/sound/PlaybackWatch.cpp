#include "platform/sound/PlaybackWatch.h"

#include "base/Error.h"
#include "base/Log.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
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
        for (const auto& question : questions_) {
            pa_operation_cancel(question.operation);
            pa_operation_unref(question.operation);
        }
        opened = std::exchange(opened_, {});
    }
}

std::vector<PlaybackWatch::Opened> PlaybackWatch::take() {
    const SoundServer::Lock lock(*server_);
    return std::exchange(opened_, {});
}

std::optional<Instant> PlaybackWatch::takeLeftOut() {
    const SoundServer::Lock lock(*server_);
    return std::exchange(leftOut_, std::nullopt);
}

bool PlaybackWatch::isAsking() const {
    const SoundServer::Lock lock(*server_);
    return std::ranges::any_of(questions_, [](const Question& question) {
        return pa_operation_get_state(question.operation) == PA_OPERATION_RUNNING;
    });
}

// The answers that have come are let go of at the next question.
void PlaybackWatch::ask(std::uint32_t index) {
    std::erase_if(questions_, [](const Question& question) {
        if (pa_operation_get_state(question.operation) == PA_OPERATION_RUNNING)
            return false;
        pa_operation_unref(question.operation);
        return true;
    });
    const auto lock = SoundServer::Lock::heldByCallback(*server_);
    auto& question = questions_.emplace_back(this, index, nullptr, server_->lateNews(lock), systemClock()->now());
    question.operation = pa_context_get_sink_input_info(
        server_->context(), index,
        [](pa_context*, const pa_sink_input_info* input, int end, void* asked) {
            const auto& told = *static_cast<Question*>(asked);
            auto* watch = told.watch;
            // The news of a playback is as late as when it was told, or as its answer, if that is later still.
            const auto lock = SoundServer::Lock::heldByCallback(*watch->server_);
            const auto unheard = told.lateNews ? told.lateNews : watch->server_->lateNews(lock);
            if (end < 0)
                watch->noteGone(told.index, unheard);
            else if (const auto playback = input ? playbackOf(*watch->server_, *input) : std::nullopt)
                watch->open(*playback, unheard);
            else if (input)
                watch->leftOut_ = std::min(watch->leftOut_.value_or(told.told), told.told);
        },
        &question);
    if (!question.operation)
        questions_.pop_back();
}

// Without news that came late, a playback that went before it was asked about played for less than the answer took.
void PlaybackWatch::noteGone(std::uint32_t index, std::optional<SoundServer::HoldUp> unheard) {
    if (unheard)
        opened_.push_back({{.index = index}, nullptr, unheard});
}

void PlaybackWatch::open(const Playback& playback, std::optional<SoundServer::HoldUp> unheard) {
    if (application_ && playback.application != *application_)
        return;
    const auto lock = SoundServer::Lock::heldByCallback(*server_);
    try {
        opened_.push_back({playback, std::make_unique<RecordStream>(lock, server_, playback, format_), unheard});
    } catch (const Error<SoundError>& error) {
        logWarning("sound", "a new playback could not be followed at once: {}", error.detail());
    }
}

} // namespace orvane
