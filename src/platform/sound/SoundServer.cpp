#include "platform/sound/SoundServer.h"

#include "base/Error.h"
#include "base/ScopeExit.h"
#include "base/Worker.h"
#include "platform/sound/SoundDevices.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <mutex>

namespace orvane {

namespace {

constexpr pa_usec_t answerTimeout = 10 * PA_USEC_PER_SEC;
// For the whole of a new connection, beyond which its caller goes on without it.
constexpr Duration connectPatience = std::chrono::microseconds(answerTimeout);
constexpr pa_usec_t beatInterval = 100 * PA_USEC_PER_MSEC;
// A longer time between two beats held the thread up: no more than a busy machine's jitter, and less than the
// connection holds of each stream while nothing reads it, so that a hold-up that may cost a stream what the server
// held for it is told, and one of under a second too.
constexpr Duration longestBeatGap = 300ms;
// A beat this much later than due was held up, if briefly: news told in it may be of any time since the beat before.
constexpr Duration timelyBeatGap = std::chrono::microseconds(beatInterval) + 10ms;
// What was held back by a hold-up is told within this time after it, with the answers to the questions it brings.
constexpr Duration newsAfterHoldUp = 1s;
// Far more than a reader comes to the news late by.
constexpr std::size_t holdUpsKept = 16;
// Of each output, the changes told since it was last listed, however busy the machine.
constexpr std::size_t outputNewsKept = 32;
// Far more playbacks than go between two listings.
constexpr std::size_t playbacksGoneKept = 64;

pa_context* newContext(pa_threaded_mainloop* loop) {
    require(loop != nullptr, SoundError::unavailable);
    const std::unique_ptr<pa_proplist, decltype(&pa_proplist_free)> properties(pa_proplist_new(), pa_proplist_free);
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ID, SoundServer::applicationID);
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ICON_NAME, SoundServer::applicationID);
    auto* context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "Orvane", properties.get());
    require(context != nullptr, SoundError::unavailable);
    return context;
}

} // namespace

std::shared_ptr<SoundServer> SoundServer::connect() {
    static std::mutex mutex;
    static std::weak_ptr<SoundServer> inUse;

    const std::scoped_lock lock(mutex);
    if (auto server = inUse.lock(); server && server->isConnected())
        return server;
    // libpulse sets the connection up on its own thread, with the lock held that every wait here needs, and may keep
    // that thread for good: reading a cookie from a home that does not answer, or spinning once the server dies while
    // it offers its ring buffer. Such a connection is left to its thread.
    auto server = callWithin(connectPatience, [] {
        std::shared_ptr<SoundServer> opened(new SoundServer);
        opened->open();
        return opened;
    });
    if (!server)
        throw Error(SoundError::unavailable, PA_ERR_TIMEOUT, pa_strerror(PA_ERR_TIMEOUT));
    inUse = *server;
    return *server;
}

SoundServer::SoundServer()
    : loop_(pa_threaded_mainloop_new(), pa_threaded_mainloop_free),
      context_(newContext(loop_.get()), pa_context_unref) {}

SoundServer::~SoundServer() {
    pa_threaded_mainloop_stop(loop_.get());
    if (beat_)
        pa_threaded_mainloop_get_api(loop_.get())->time_free(beat_);
    pa_context_set_state_callback(context(), nullptr, nullptr);
    pa_context_disconnect(context());
}

void SoundServer::open() {
    pa_threaded_mainloop_set_name(loop_.get(), "sound");
    require(pa_threaded_mainloop_start(loop_.get()) == 0, SoundError::unavailable);

    const Lock lock(*this);
    pa_context_set_state_callback(
        context(), [](pa_context*, void* self) { static_cast<SoundServer*>(self)->wake(); }, this);
    if (pa_context_connect(context(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        throwLastError(lock);
    waitUntil(lock, [this] { return pa_context_get_state(context()) == PA_CONTEXT_READY; });

    pa_context_set_subscribe_callback(
        context(),
        [](pa_context*, pa_subscription_event_type_t event, std::uint32_t index, void* self) {
            auto& server = *static_cast<SoundServer*>(self);
            ++server.changeCount_;
            const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && type == PA_SUBSCRIPTION_EVENT_NEW)
                for (const auto& listener : server.playbackListeners_)
                    listener(index);
            if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && type != PA_SUBSCRIPTION_EVENT_NEW)
                server.notePlaybackChange(index, type == PA_SUBSCRIPTION_EVENT_REMOVE);
            if (facility == PA_SUBSCRIPTION_EVENT_SINK)
                server.noteOutputChange(index, type == PA_SUBSCRIPTION_EVENT_REMOVE);
        },
        this);
    // An output's volume and mute are told as they change, so that what its monitor heard is known from that moment.
    const auto subjects = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK |
                                                              PA_SUBSCRIPTION_MASK_SINK_INPUT);
    complete(lock, pa_context_subscribe(context(), subjects, nullptr, nullptr));

    lastBeat_ = systemClock()->now();
    lastTimelyBeat_ = lastBeat_;
    beat_ = pa_context_rttime_new(
        context(), pa_rtclock_now() + beatInterval,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) { static_cast<SoundServer*>(self)->beat(); },
        this);
}

void SoundServer::noteOutputChange(std::uint32_t output, bool removed) {
    if (removed) {
        outputChanges_.erase(output);
        outputNews_.erase(output);
        return;
    }
    const auto lock = Lock::heldByCallback(*this);
    const auto late = lateNews(lock);
    const auto now = systemClock()->now();
    const auto change = late ? OutputChange{late->since, late->since, now} : OutputChange{now, lastTimelyBeat_, now};
    outputChanges_[output] = change;
    // A change may be undone before the next listing of the outputs, which would then tell of neither.
    if (auto *operation = pa_context_get_sink_info_by_index(
            context(), output,
            [](pa_context*, const pa_sink_info* sink, int end, void* self) {
                static_cast<SoundServer*>(self)->noteOutputState(sink, end);
            },
            this)) {
        outputsAsked_.emplace_back(output, change);
        pa_operation_unref(operation);
    }
}

void SoundServer::noteOutputState(const pa_sink_info* sink, int end) {
    if (outputsAsked_.empty())
        return;
    if (end != 0) {
        outputsAsked_.pop_front();
        return;
    }
    const auto& [output, change] = outputsAsked_.front();
    if (!sink || sink->index != output)
        return;
    auto& news = outputNews_[output];
    news.push_back({++outputNewsCount_, monitorGainOf(*sink), change});
    if (news.size() > outputNewsKept)
        news.pop_front();
}

// The server answers with the playback as it is by then: one that has gone since tells nothing.
void SoundServer::notePlaybackChange(std::uint32_t playback, bool removed) {
    if (removed) {
        const auto news = playbackNews_.find(playback);
        if (news == playbackNews_.end() || news->second.goneAt)
            return;
        news->second.goneAt = systemClock()->now();
        playbacksGone_.push_back(playback);
        if (playbacksGone_.size() > playbacksGoneKept) {
            playbackNews_.erase(playbacksGone_.front());
            playbacksGone_.pop_front();
        }
        return;
    }
    if (auto *operation = pa_context_get_sink_input_info(
            context(), playback,
            [](pa_context*, const pa_sink_input_info* input, int end, void* self) {
                auto& news = static_cast<SoundServer*>(self)->playbackNews_;
                if (end == 0 && input && input->sink != PA_INVALID_INDEX)
                    if (const auto known = news.find(input->index); known == news.end() || !known->second.goneAt)
                        news[input->index].output = input->sink;
            },
            this))
        pa_operation_unref(operation);
}

std::optional<SoundServer::PlaybackNews> SoundServer::playbackNews(const Lock&, std::uint32_t playback) const {
    const auto news = playbackNews_.find(playback);
    return news == playbackNews_.end() ? std::nullopt : std::optional(news->second);
}

std::vector<SoundServer::OutputNews> SoundServer::outputNews(const Lock&, std::uint32_t output) const {
    const auto news = outputNews_.find(output);
    return news == outputNews_.end() ? std::vector<OutputNews>{}
                                     : std::vector<OutputNews>(news->second.begin(), news->second.end());
}

std::optional<SoundServer::OutputChange> SoundServer::outputChangedAt(const Lock&, std::uint32_t output) const {
    const auto change = outputChanges_.find(output);
    return change == outputChanges_.end() ? std::nullopt : std::optional(change->second);
}

void SoundServer::beat() {
    const auto now = systemClock()->now();
    if (now - lastBeat_ > longestBeatGap) {
        holdUps_.push_back({lastBeat_, now});
        if (holdUps_.size() > holdUpsKept) {
            forgottenUntil_ = holdUps_.front().until;
            holdUps_.pop_front();
        }
    }
    // A beat that is late runs before the news that waited with it.
    lastTimelyBeat_ = now - lastBeat_ <= timelyBeatGap ? now : lastBeat_;
    lastBeat_ = now;
    pa_context_rttime_restart(context(), beat_, pa_rtclock_now() + beatInterval);
}

// After a hold-up the thread may first tell what waited on the connection, and run its beat, which is due every tenth
// of a second, only after that: while the beat is over a second late, what it tells is as late as the hold-up so far.
std::optional<Duration> SoundServer::newsLateBy(const Lock&) const {
    const auto now = systemClock()->now();
    if (now - lastBeat_ > longestBeatGap)
        return now - lastBeat_;
    if (holdUps_.empty() || now - holdUps_.back().until >= newsAfterHoldUp)
        return std::nullopt;
    return now - holdUps_.back().since;
}

std::optional<Instant> SoundServer::slowSince(const Lock&) const {
    if (lastTimelyBeat_ == lastBeat_ && systemClock()->now() - lastBeat_ <= timelyBeatGap)
        return std::nullopt;
    return lastTimelyBeat_;
}

std::optional<SoundServer::HoldUp> SoundServer::lateNews(const Lock& lock) const {
    const auto now = systemClock()->now();
    if (const auto lateBy = newsLateBy(lock))
        return HoldUp{now - *lateBy, now};
    return std::nullopt;
}

std::optional<SoundServer::HoldUp> SoundServer::holdUpBetween(const Lock&, Instant from, Instant to) const {
    std::optional<HoldUp> between;
    const auto add = [&](HoldUp holdUp) {
        holdUp = {std::max(holdUp.since, from), std::min(holdUp.until, to)};
        if (holdUp.since >= holdUp.until)
            return;
        between = between ? HoldUp{between->since, holdUp.until} : holdUp;
    };
    add({from, forgottenUntil_});
    for (const auto& holdUp : holdUps_)
        add(holdUp);
    // The beat that is due has not come yet: the thread is held up still, or works through what waited meanwhile.
    if (const auto now = systemClock()->now(); now - lastBeat_ > longestBeatGap)
        add({lastBeat_, now});
    return between;
}

bool SoundServer::isConnected() const {
    const Lock lock(*this);
    return pa_context_get_state(context()) == PA_CONTEXT_READY;
}

ScopeExit SoundServer::onNewPlayback(std::function<void(std::uint32_t)> listener) {
    const Lock lock(*this);
    const auto added = playbackListeners_.insert(playbackListeners_.end(), std::move(listener));
    return ScopeExit([this, added] {
        const Lock lock(*this);
        playbackListeners_.erase(added);
    });
}

SoundServer::Lock::Lock(const SoundServer& server) : Lock(server.loop_.get(), true) {}

SoundServer::Lock::Lock(pa_threaded_mainloop* loop, bool locks) : loop_(loop), locks_(locks) {
    if (locks_)
        pa_threaded_mainloop_lock(loop_);
}

SoundServer::Lock::~Lock() {
    if (locks_)
        pa_threaded_mainloop_unlock(loop_);
}

// The server's time to answer counts from the end of the last hold-up of the thread which libpulse calls back on, as in
// a stop of the process: until that thread runs again an answer waits on the connection, and then behind all that
// came in the hold-up.
void SoundServer::waitUntil(const Lock& lock, const std::function<bool()>& condition) const {
    const auto clock = systemClock();
    auto since = clock->now();
    auto deadline = pa_rtclock_now() + answerTimeout;
    auto* timer = pa_context_rttime_new(
        context(), deadline,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        loop_.get());
    const ScopeExit freeTimer([&] { pa_threaded_mainloop_get_api(loop_.get())->time_free(timer); });

    while (!condition()) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context())))
            throwLastError(lock);
        if (pa_rtclock_now() >= deadline) {
            const auto now = clock->now();
            if (const auto holdUp = holdUpBetween(lock, since, now))
                since = holdUp->until;
            const auto left = std::chrono::microseconds(answerTimeout) - (now - since);
            if (left <= Duration::zero())
                throw Error(SoundError::unavailable, PA_ERR_TIMEOUT, pa_strerror(PA_ERR_TIMEOUT));
            deadline =
                pa_rtclock_now() + static_cast<pa_usec_t>(std::chrono::ceil<std::chrono::microseconds>(left).count());
            pa_context_rttime_restart(context(), timer, deadline);
        }
        pa_threaded_mainloop_wait(loop_.get());
    }
}

void SoundServer::wake() const {
    pa_threaded_mainloop_signal(loop_.get(), 0);
}

void SoundServer::complete(const Lock& lock, pa_operation* operation) const {
    if (!operation)
        throwLastError(lock);
    const ScopeExit release([operation] {
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    });
    pa_operation_set_state_callback(
        operation,
        [](pa_operation*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        loop_.get());
    waitUntil(lock, [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (pa_operation_get_state(operation) != PA_OPERATION_DONE)
        throwLastError(lock);
}

void SoundServer::throwLastError(const Lock&) const {
    const int number = pa_context_errno(context());
    const bool connected = pa_context_get_state(context()) == PA_CONTEXT_READY;
    const auto unconnected = number == PA_ERR_ACCESS ? SoundError::denied : SoundError::unavailable;
    throw Error(connected ? SoundError::refused : unconnected, number, pa_strerror(number));
}

} // namespace orvane
