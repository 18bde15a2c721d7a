#pragma once

#include "base/Clock.h"
#include "platform/sound/SoundDevices.h"
#include "platform/sound/StreamLoss.h"
#include "platform/sound/UnreadAudio.h"

#include <deque>
#include <limits>

struct pa_stream;
struct pa_operation;
struct pa_timing_info;

namespace orvane {

// Records one microphone or one program's playback, in fragments of about 20 ms. It stays with what it was opened on,
// and ends when that goes. Opening does not wait for the server: a refusal shows as an early end. Audio that the
// server dropped while we were held up is silence in its place, so that the stream keeps to the clock.
// The constructors fail with Error<SoundError>. One thread at a time may call.
class RecordStream {
public:
    struct Block {
        std::vector<float> samples;
        // When the stream's newest audio arrived, on the system clock.
        Instant arrival{};
        // The frames that still wait unread after these, all of which had arrived by `arrival` too.
        std::int64_t following = 0;
        // The lag of the newest audio, as arrivalLags() tells it.
        std::int64_t lag = 0;
    };
    // By how many frames a fragment arrived behind the clock, counted from when the stream was opened, as if the server
    // had dropped nothing before it and the source had not paused: the same for the audio of the moment before and
    // after the stream has told what was dropped.
    struct ArrivalLag {
        Instant arrival{};
        std::int64_t frames = 0;
    };

    // The server converts to `format`.
    RecordStream(std::shared_ptr<SoundServer> server, const Microphone& microphone, AudioFormat format);
    RecordStream(std::shared_ptr<SoundServer> server, const Playback& playback, AudioFormat format);
    // All that is played on `output`, which goes on while its programs' playbacks begin and end.
    RecordStream(std::shared_ptr<SoundServer> server, const Output& output, AudioFormat format);
    // With the server's lock held, as in a callback.
    RecordStream(const SoundServer::Lock& lock, std::shared_ptr<SoundServer> server, const Playback& playback,
                 AudioFormat format);
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;
    ~RecordStream();

    AudioFormat format() const { return format_; }
    bool hasEnded() const;
    // When the stream was opened, and when the thread that the server's news comes on learned that it had ended,
    // whichever thread comes to that and however late: none while it has not.
    Instant openedAt() const { return openedAt_; }
    std::optional<Instant> endedAt() const;

    // Audio waits in the stream until it is read, for a minute: longer than the server keeps it for a reader that
    // is held up, so that all it kept is taken when the reader runs again.
    std::int64_t unreadFrames() const;
    // Whether audio will soon be lost unless some is read.
    bool isNearlyFull() const;
    // Of the unread audio, what read() gives now. After a hold-up of the thread that receives the audio, as that thread
    // recorded it, what arrived since waits until the audio of the moment has told what the server dropped, or that
    // it dropped nothing, so that the silence for it goes before all that was heard later: from when the thread ran
    // again, for `catchUpLimit` at most, and until the stream ends.
    std::int64_t readableFrames() const;
    static constexpr Duration catchUpLimit = 5s;
    // The oldest unread audio, as far as it is readable.
    Block read(std::int64_t maximumFrames = std::numeric_limits<std::int32_t>::max());
    // Takes all that has arrived out of the server's stream, beyond the capacity too, as a whole read() does, for a
    // reader that reads a slice at a time and must leave the server nothing to drop while it works through a backlog.
    void takeArrived();
    // Makes all that has arrived readable, for a reader that ends or can wait no longer for a gap to be told.
    void stopWaiting();

    // Whether audio heard by `now` is still to arrive, later than this stream's audio usually is. After a hold-up that
    // is so until the audio of the moment has told what the server dropped.
    bool isBehind(Instant now) const;
    // Counts what is still to arrive of the time until `now` as dropped by the server, but for what the server told
    // that it still held, or kept of a hold-up: silence after the audio heard by then, before any heard later. For a
    // reader that ends, and can wait no longer for the audio of the moment to tell where a loss lies.
    void giveUpWaiting(Instant now);
    // Of the unread audio, the frames that had surely been heard by `now`: a reader that waits to learn what was lost
    // before `now` reads no further, so that the silence for it can still go before the audio heard later.
    std::int64_t unreadFramesHeardBy(Instant now) const;
    // Of all that was heard by `now`, the frames still to be read, with the silence for what the server dropped, and
    // with those that the server told that it still held, which may be still to arrive after a hold-up: a reader that
    // keeps all that was heard by `now` waits for those.
    std::int64_t framesToReadUntil(Instant now) const;

    // The frames of silence that stand for audio that the server dropped.
    std::int64_t lostFrames() const;
    // How long the playback or the output has paused, which is no loss.
    std::int64_t pausedFrames() const;
    // When its first audio was heard, on the system clock; none before the first.
    std::optional<Instant> heardSince() const;
    // When the audio received so far was heard until, by the record that the thread receiving it makes of each
    // fragment as it arrives, which a stop of the process before the fragment is read does not move: none before the
    // first. The audio follows on from the first, after the pauses that the stream showed while that thread ran, so
    // that what arrives late after a hold-up counts from the earliest it can have been heard.
    std::optional<Instant> heardUntil() const;
    // When the device that it records last woke from a sleep, as the server told, or now while it sleeps: none where it
    // has not slept since the stream was opened. An output on which nothing plays may sleep.
    std::optional<Instant> sleptUntil() const;
    // Of each fragment of the last seconds, by the record that the thread receiving it makes as it arrives, which a
    // reader that polls seldom, as a busy machine lets it, does not move: the oldest first.
    std::deque<ArrivalLag> arrivalLags() const;
    // Of the time from `from` to `to`, the part in which the thread that receives the audio was held up.
    std::optional<SoundServer::HoldUp> holdUpBetween(Instant from, Instant to) const;

private:
    void connect(const SoundServer::Lock& lock, const char* name, const std::vector<int>& channelPositions,
                 std::optional<std::uint32_t> playback);
    // What each way of opening a stream sets before it connects it.
    RecordStream(std::shared_ptr<SoundServer> server, AudioFormat format, std::optional<std::string> source,
                 bool isMicrophone);
    void disconnect();
    void noteWhatTheServerKeeps(pa_stream* stream);
    void noteSleep(pa_stream* stream);
    // News told late, after a hold-up of the thread that receives it, may be of any time since the hold-up began: the
    // sleep lasted at least from when it was told until the earliest that its end may have come.
    void noteSleptUntil(Instant wokeAt);
    // Takes what has arrived out of the stream, until `limit` bytes wait unread. Needs the server's lock, which
    // callbacks hold already.
    void receive(std::size_t limit);
    void keep(std::span<const std::byte> fragment, std::size_t size);
    // Whether the thread that receives the audio was held up since the last arrival, or its news is still late after a
    // hold-up, as it is now.
    bool arrivesAfterHoldUp() const;
    // When that thread ran again after a hold-up since `previousArrival`, by its own record, and at the latest as this
    // arrival came.
    Instant resumedAt(Instant previousArrival) const;
    void logGap(const StreamLoss::Gap& gap, std::int64_t intoUnread) const;
    void askForAccount();
    std::int64_t framesComing(const pa_timing_info& timing) const;
    void noteArrivalLag();
    // The capacity is of what the server sent: the silence put in for what it dropped takes none of it, so that a
    // long hold-up leaves no audio of the moment with the server.
    std::size_t capacity() const;
    std::size_t unreadBytes(const SoundServer::Lock& lock) const;
    // What was taken out of the server's stream and is still to be read, with the silence in it.
    std::size_t takenBytes() const { return unread_.unreadBytes(); }
    // Of that, what read() gives now.
    std::size_t readableBytes(const SoundServer::Lock& lock) const;

    std::size_t frameBytes() const { return sizeof(float) * static_cast<std::size_t>(format_.channels); }

    const std::shared_ptr<SoundServer> server_;
    const AudioFormat format_;
    const std::optional<std::string> source_;
    // A microphone that goes late while we run has lost its audio, as when the server froze; a playback or an output
    // that does so has paused, and one that the server told slept meanwhile has paused also where we were held up.
    const bool isMicrophone_;
    const Instant openedAt_ = systemClock()->now();

    // Guarded by the server's lock.
    pa_stream* stream_ = nullptr;
    Instant arrival_{};
    std::optional<Instant> endedAt_;
    bool asleep_ = false;
    std::optional<Instant> wokeAt_;
    // Since when it sleeps, as the server told; and how long it surely slept since the last arrival, where it did.
    Instant asleepSince_{};
    std::optional<Duration> sleptSinceArrival_;
    // Audio taken out of the stream and not yet read. It is taken as soon as it arrives, up to the stream's own
    // capacity, because libpulse gives nothing more of a stream once it has ended, and a program's playback ends its
    // stream at once. A fragment is let go of as soon as it is taken: one that a server which goes still shares with us
    // is waited for by libpulse with the lock held, so nobody could ever let it go.
    UnreadAudio unread_;
    std::optional<Instant> lastArrival_;
    // While audio waits for a gap to be told: the frames received before it, counting the silence, since when it
    // waits, and how often the audio had been found steady by then.
    struct Wait {
        std::int64_t from = 0;
        Instant since{};
        unsigned steadyTimes = 0;
    };
    std::optional<Wait> wait_;
    StreamLoss loss_;
    std::deque<ArrivalLag> arrivalLags_;
    pa_operation* accounting_ = nullptr;
    Instant accountAsked_{};
};

} // namespace orvane
