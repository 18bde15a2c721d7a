#pragma once

#include "base/Clock.h"
#include "base/Enum.h"
#include "base/ScopeExit.h"
#include "platform/sound/GainChange.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>

struct pa_context;
struct pa_operation;
struct pa_sink_info;
struct pa_threaded_mainloop;
struct pa_time_event;

namespace orvane {

// `unavailable`: no server answers, or it has gone. `refused`: it answered, and would not do what was asked.
// `denied`: it does not let us in.
ORVANE_ENUM(SoundError, unavailable, refused, denied);

// The process's connection to PulseAudio, or to PipeWire in its place, with the thread that libpulse calls back on.
// Each stream keeps it alive. Fails with Error<SoundError>. Any thread may call, but never from a callback.
class SoundServer {
public:
    // The connection that is in use, or a new one when there is none or it has broken. It starts no server, and
    // blocks for a few seconds at most: a new connection that libpulse has not finished by then is left to its thread.
    static std::shared_ptr<SoundServer> connect();

    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;
    ~SoundServer();

    bool isConnected() const;
    // Grows whenever a source, an output or a program's playback appears, changes or goes.
    unsigned changeCount() const { return changeCount_; }
    // Tells `listener` of the index of each program's playback as it appears, until the result goes: on the thread
    // that libpulse calls back on, with the lock held, so that it must only hand over or ask the server.
    ScopeExit onNewPlayback(std::function<void(std::uint32_t index)> listener);

    // The rest is for the streams and queries of this folder.

    // What the server knows our streams by.
    static constexpr auto applicationID = "ai.zuro.orvane";

    // Every use of libpulse needs this held. Callbacks run with it held already, so they must only hand over.
    class [[nodiscard]] Lock {
    public:
        explicit Lock(const SoundServer& server);
        // What a callback holds.
        static Lock heldByCallback(const SoundServer& server) { return Lock(server.loop_.get(), false); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        ~Lock();

    private:
        Lock(pa_threaded_mainloop* loop, bool locks);

        pa_threaded_mainloop* const loop_;
        const bool locks_;
    };

    pa_context* context() const { return context_.get(); }

    // How late the server's news is told, as of now: right after the thread which libpulse calls back on could not run
    // for over a second, as when the process is stopped, it may be of any time since the thread last ran; and so is
    // what it tells after the hold-up before it has looked at the clock again. None while the news comes as it
    // happens. With the lock held.
    std::optional<Duration> newsLateBy(const Lock& lock) const;

    // A time in which the thread which libpulse calls back on could not run, as that thread saw it.
    struct HoldUp {
        Instant since{};
        Instant until{};
    };
    // The time that what the server tells now may be of, while its news is late. With the lock held.
    std::optional<HoldUp> lateNews(const Lock& lock) const;
    // Of the time from `from` to `to`, the part in which the thread was held up, from the first such moment to the
    // last: of the recent hold-ups, and of one under way. What the thread tells at `to` of a stream whose audio ends at
    // `from` may have gone unheard in it. A time before the recent hold-ups, of which it can no longer tell, counts as
    // held up. With the lock held.
    std::optional<HoldUp> holdUpBetween(const Lock& lock, Instant from, Instant to) const;

    // Where the thread is late to look at the clock, as it does every tenth of a second unless it is kept from running,
    // or was late the last time, its last look on time before that: what it tells now may have happened at any time
    // since. None while it looks on time, when its news comes as it happens. With the lock held.
    std::optional<Instant> slowSince(const Lock& lock) const;
    // The thread's last look at the clock on time: whatever it tells from now on may have happened since a moment
    // before that, and not earlier, unless a hold-up is told. With the lock held.
    Instant lastTimelyLook(const Lock&) const { return lastTimelyBeat_; }

    // When the server last told that `output` changed, as its volume or its mute does, or at the earliest moment that
    // news told late may be of; and the time that the news may be of, from the thread's last look at the clock on time
    // before it, or the beginning of a hold-up, until it was told: none before this connection heard of a change. With
    // the lock held.
    struct OutputChange {
        Instant at{};
        Instant since{};
        Instant until{};
    };
    std::optional<OutputChange> outputChangedAt(const Lock& lock, std::uint32_t output) const;
    // What the monitor of `output` heard of it after each of its recent changes, as the server answered at once when it
    // told of one, numbered in order across all outputs: a change undone before the outputs are next listed is known
    // all the same. With the lock held.
    struct OutputNews {
        std::uint64_t number = 0;
        MonitorGain gain;
        OutputChange change;
    };
    std::vector<OutputNews> outputNews(const Lock& lock, std::uint32_t output) const;
    // Where a program's playback played after the server last told that it changed, as a move to another output does,
    // and when the server told that it went: of a playback that moved and ended before it could be listed again, where
    // it played meanwhile. None of one that has not changed since it began, or went long ago. With the lock held.
    struct PlaybackNews {
        std::optional<std::uint32_t> output;
        std::optional<Instant> goneAt;
    };
    std::optional<PlaybackNews> playbackNews(const Lock& lock, std::uint32_t playback) const;

    // Lets callbacks run until `condition` holds; whatever may make it hold calls wake(). Fails with `unavailable`
    // when the connection breaks or the server stays silent.
    void waitUntil(const Lock& lock, const std::function<bool()>& condition) const;
    void wake() const;
    // Waits for `operation` to end, and releases it. After a failure its callback is not called either.
    void complete(const Lock& lock, pa_operation* operation) const;
    // Throws the reason why the last call of libpulse failed.
    [[noreturn]] void throwLastError(const Lock& lock) const;

private:
    SoundServer();
    void open();
    // Looks at the clock on the thread that libpulse calls back on, every tenth of a second.
    void beat();
    // On that thread, with the lock held.
    void noteOutputChange(std::uint32_t output, bool removed);
    void noteOutputState(const pa_sink_info* sink, int end);
    void notePlaybackChange(std::uint32_t playback, bool removed);

    std::atomic<unsigned> changeCount_ = 0;
    // Guarded by the lock.
    std::list<std::function<void(std::uint32_t)>> playbackListeners_;
    pa_time_event* beat_ = nullptr;
    Instant lastBeat_{};
    // The last beat on time, or the one before a beat that came late.
    Instant lastTimelyBeat_{};
    // The recent hold-ups of the thread, the last one last.
    std::deque<HoldUp> holdUps_;
    std::map<std::uint32_t, OutputChange> outputChanges_;
    // The changes whose outputs have been asked about, in order, as the server answers in order.
    std::deque<std::pair<std::uint32_t, OutputChange>> outputsAsked_;
    std::map<std::uint32_t, std::deque<OutputNews>> outputNews_;
    std::uint64_t outputNewsCount_ = 0;
    std::map<std::uint32_t, PlaybackNews> playbackNews_;
    // Those of which the news is kept after they went, the first gone first.
    std::deque<std::uint32_t> playbacksGone_;
    // The end of the last hold-up forgotten.
    Instant forgottenUntil_{};
    std::unique_ptr<pa_threaded_mainloop, void (*)(pa_threaded_mainloop*)> loop_;
    std::unique_ptr<pa_context, void (*)(pa_context*)> context_;
};

} // namespace orvane
