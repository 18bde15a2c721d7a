/*
 * Follows playbacks from the moment the server tells of them, in two threads' work. On the
 * server's thread, news of a playback opens a stream at once and sends a question about it; the
 * answer, after a second round of questions for a module's playback, sorts the stream into the
 * opened, the others' or the discarded. The reader's thread collects those results through the
 * take methods. Both sides share the lists under the server's lock, and streams that are not
 * wanted are parked until a thread that is not the server's can destroy them.
 */
#include "platform/sound/PlaybackWatch.h"

#include "base/Error.h"
#include "base/Log.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <utility>

namespace orvane {

// `listening_` is the last member declared, so it is initialised after the lists: news that comes
// during construction already finds them built. It needs `server_`, which is the first.
PlaybackWatch::PlaybackWatch(std::shared_ptr<SoundServer> server, std::optional<SoundApplication> application,
                             AudioFormat format)
    : server_(std::move(server)),
      application_(std::move(application)),
      format_(format),
      listening_(server_->onNewPlayback([this](std::uint32_t index) { ask(index); })) {}

// The streams go once the lock is let go of, as each takes it to close.
PlaybackWatch::~PlaybackWatch() {
    // Listening ends before the questions are cancelled: one that ask() added after the loops
    // below would hold a pointer to a watch that is gone.
    listening_.reset();
    std::vector<Opened> opened;
    {
        const SoundServer::Lock lock(*server_);
        for (auto& question : questions_) {
            // Each operation was given a pointer into its list entry. Once cancelled it no longer
            // calls back, so the entry may go; the unref gives back the reference that came with
            // the request.
            pa_operation_cancel(question.operation);
            pa_operation_unref(question.operation);
            discard(std::move(question.stream));
        }
        for (auto& question : moduleQuestions_) {
            for (auto* operation : question.operations) {
                pa_operation_cancel(operation);
                pa_operation_unref(operation);
            }
            discard(std::move(question.stream));
        }
        opened = std::exchange(opened_, {});
    }
    // With the listening ended and the questions cancelled, nothing on the server's thread adds to
    // this list any more, so it is emptied without the lock that the streams' destructors take.
    discarded_.clear();
}

std::vector<PlaybackWatch::Opened> PlaybackWatch::take() {
    // Declared before the lock so that it is destroyed after it: locals go in reverse order, and
    // the streams close once the lock is released.
    std::vector<std::unique_ptr<RecordStream>> discarded;
    const SoundServer::Lock lock(*server_);
    discarded = std::exchange(discarded_, {});
    return std::exchange(opened_, {});
}

void PlaybackWatch::discard(std::unique_ptr<RecordStream> stream) {
    if (stream)
        discarded_.push_back(std::move(stream));
}

std::vector<PlaybackWatch::Other> PlaybackWatch::takeOthers() {
    const SoundServer::Lock lock(*server_);
    return std::exchange(others_, {});
}

std::optional<Instant> PlaybackWatch::takeLeftOut() {
    const SoundServer::Lock lock(*server_);
    return std::exchange(leftOut_, std::nullopt);
}

bool PlaybackWatch::isAsking() const {
    const SoundServer::Lock lock(*server_);
    // Answered questions stay listed until the next ask(), so the state of each operation is
    // looked at, not whether the lists are empty.
    return std::ranges::any_of(questions_,
                               [](const Question& question) {
                                   return pa_operation_get_state(question.operation) == PA_OPERATION_RUNNING;
                               }) ||
           std::ranges::any_of(moduleQuestions_, [](const ModuleQuestion& question) {
               return std::ranges::any_of(question.operations, [](pa_operation* operation) {
                   return pa_operation_get_state(operation) == PA_OPERATION_RUNNING;
               });
           });
}

std::unique_ptr<RecordStream> PlaybackWatch::openUnlessTold(const Playback& playback) {
    // Held from the checks to the opening, so that no news or answer can come in between. Null
    // means that the stream is with the watch; if opening fails, the error goes to the caller.
    const SoundServer::Lock lock(*server_);
    const auto isRunning = [](pa_operation* operation) {
        return pa_operation_get_state(operation) == PA_OPERATION_RUNNING;
    };
    const bool told =
        std::ranges::any_of(questions_,
                            [&](const Question& question) {
                                return question.index == playback.index && isRunning(question.operation);
                            }) ||
        std::ranges::any_of(moduleQuestions_,
                            [&](const ModuleQuestion& question) {
                                return question.index == playback.index &&
                                       std::ranges::any_of(question.operations, isRunning);
                            }) ||
        std::ranges::any_of(opened_, [&](const Opened& opened) { return opened.playback.index == playback.index; });
    return told ? nullptr : std::make_unique<RecordStream>(lock, server_, playback, format_);
}

// The answers that have come are let go of at the next question.
void PlaybackWatch::forgetAnswered() {
    const auto isRunning = [](pa_operation* operation) {
        return pa_operation_get_state(operation) == PA_OPERATION_RUNNING;
    };
    std::erase_if(questions_, [&](Question& question) {
        if (isRunning(question.operation))
            return false;
        pa_operation_unref(question.operation);
        discard(std::move(question.stream));
        return true;
    });
    std::erase_if(moduleQuestions_, [&](ModuleQuestion& question) {
        if (std::ranges::any_of(question.operations, isRunning))
            return false;
        // No operation is null here: askWhoReadsMonitors() removes an entry at once when either
        // request could not be sent.
        std::ranges::for_each(question.operations, pa_operation_unref);
        discard(std::move(question.stream));
        return true;
    });
}

void PlaybackWatch::ask(std::uint32_t index) {
    forgetAnswered();
    const auto lock = SoundServer::Lock::heldByCallback(*server_);
    // The stream goes out before the question, as the server plays the playback from its first frame meanwhile: one
    // opened only once it has answered would miss what it played until then, which a busy machine makes tens of
    // milliseconds.
    std::unique_ptr<RecordStream> stream;
    try {
        // The index is all that is known yet, and all of the playback that the stream needs to
        // connect. After a failure `stream` stays null, and open() tries once more when the answer
        // comes.
        stream = std::make_unique<RecordStream>(lock, server_, Playback{.index = index}, format_);
    } catch (const Error<SoundError>& error) {
        logWarning("sound", "a new playback could not be followed at once: {}", error.detail());
    }
    // The list keeps its entries in place, so the address handed to libpulse below stays valid
    // while other questions come and go.
    auto& question = questions_.emplace_back(this, index, nullptr, server_->lateNews(lock), systemClock()->now(),
                                             server_->slowSince(lock), std::move(stream));
    question.operation = pa_context_get_sink_input_info(
        server_->context(), index,
        [](pa_context*, const pa_sink_input_info* input, int end, void* asked) {
            auto& told = *static_cast<Question*>(asked);
            auto* watch = told.watch;
            // The news of a playback is as late as when it was told, or as its answer, if that is later still.
            const auto lock = SoundServer::Lock::heldByCallback(*watch->server_);
            const auto unheard = told.lateNews ? told.lateNews : watch->server_->lateNews(lock);
            auto stream = std::move(told.stream);
            // A playback that is found calls this twice: first with `input` set and `end` 0, then
            // with `input` null and `end` positive. The first call moves the stream out, so the
            // second matches no case and discards null, which does nothing.
            if (end < 0)
                watch->noteGone(told.index, unheard);
            else if (const auto playback = input ? playbackOf(*watch->server_, *input) : std::nullopt)
                return isModulePlayback(*input)
                           ? watch->askWhoReadsMonitors(*playback, input->owner_module, unheard, told.told,
                                                        told.slowSince, std::move(stream))
                           : watch->open(*playback, unheard, told.told, told.slowSince, std::move(stream));
            else if (input)
                watch->leftOut_ = std::min(watch->leftOut_.value_or(told.told), told.told);
            watch->discard(std::move(stream));
        },
        &question);
    // No callback will come for a request that was not sent, and a null operation left in the list
    // would break the state checks.
    if (!question.operation) {
        discard(std::move(question.stream));
        questions_.pop_back();
    }
}

// Without news that came late, a playback that went before it was asked about played for less than the answer took.
void PlaybackWatch::noteGone(std::uint32_t index, std::optional<SoundServer::HoldUp> unheard) {
    if (unheard)
        opened_.push_back({{.index = index}, nullptr, unheard});
}

// Its answers come after those about the playback, and tell of the modules as they are by then: a loopback reads its
// source before it plays.
void PlaybackWatch::askWhoReadsMonitors(const Playback& playback, std::uint32_t module,
                                        std::optional<SoundServer::HoldUp> unheard, Instant told,
                                        std::optional<Instant> toldSlowSince, std::unique_ptr<RecordStream> stream) {
    const auto lock = SoundServer::Lock::heldByCallback(*server_);
    auto& question = moduleQuestions_.emplace_back();
    question.index = playback.index;
    question.stream = std::move(stream);
    // The reference into the list stays valid until the entry is erased, which forgetAnswered()
    // does only once neither operation is running.
    question.readers.answered = [this, &question, playback, module, unheard, told, toldSlowSince] {
        if (!question.readers.reads(module))
            return open(playback, unheard, told, toldSlowSince, std::move(question.stream));
        // Keeps the earliest: with 5 s stored and 3 s told, 3 s stays; with nothing stored, `told`
        // itself is taken.
        leftOut_ = std::min(leftOut_.value_or(told), told);
        discard(std::move(question.stream));
    };
    question.operations = askMonitorReaders(*server_, lock, question.readers);
    if (std::ranges::all_of(question.operations, std::identity()))
        return;
    // Followed as any playback is, rather than not at all.
    for (auto* operation : question.operations)
        if (operation) {
            // One request may have been sent though the other was not; its answer would write to
            // the entry that is removed below.
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
        }
    // Taken out first, as removing the entry would otherwise destroy the stream on the server's
    // thread.
    stream = std::move(question.stream);
    moduleQuestions_.pop_back();
    open(playback, unheard, told, toldSlowSince, std::move(stream));
}

void PlaybackWatch::open(const Playback& playback, std::optional<SoundServer::HoldUp> unheard, Instant told,
                         std::optional<Instant> toldSlowSince, std::unique_ptr<RecordStream> stream) {
    if (application_ && playback.application != *application_) {
        // With the thread slow since 10.0 s and the news told at 10.4 s, the playback counts from
        // 10.0 s.
        others_.push_back({playback.output, toldSlowSince.value_or(told), playback.index, std::move(stream)});
        return;
    }
    const auto lock = SoundServer::Lock::heldByCallback(*server_);
    // An error must not pass through libpulse, whose callbacks lead here. On failure `opened_`
    // gains no entry, so once the question is answered openUnlessTold() can try again.
    try {
        if (!stream)
            stream = std::make_unique<RecordStream>(lock, server_, playback, format_);
        opened_.push_back({playback, std::move(stream), unheard, toldSlowSince});
    } catch (const Error<SoundError>& error) {
        logWarning("sound", "a new playback could not be followed at once: {}", error.detail());
    }
}

} // namespace orvane
