#pragma once

#include "base/Clock.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace orvane {

// Audio that a sound server dropped, told by the clock. A server keeps a stream's audio for some seconds while its
// reader is held up, by a debugger, a stop signal or a machine that freezes, and then drops what follows; after the
// hold, what it kept arrives at once and then the audio of the moment, which the clock shows to be later than it
// should be by what was lost. The loss lies between the two. A busy reader may take the kept audio no faster than it is
// heard, which arrives as steadily as the audio of the moment: so the server is asked what it still holds, and the
// audio is taken to be of the moment only once it holds next to nothing. How much was lost is told by what the server
// had when asked, since a busy reader takes even the audio of the moment late. Not thread-safe.
class StreamLoss {
public:
    struct Gap {
        // Before the frame of this index, counting all that were received and the silence of earlier gaps.
        std::int64_t position = 0;
        std::int64_t frames = 0;
    };

    // The server sends the audio in fragments of up to `fragment`, each once it is whole: the first that it keeps after
    // a hold-up may begin that long before the reader ran again.
    explicit StreamLoss(int sampleRate, Duration fragment = {}) : sampleRate_(sampleRate), fragment_(fragment) {}

    // `frames` followed those received before, and arrived at `arrival`. Gives a gap once the audio again arrives as
    // it is heard, and counts its frames as received. Without `mayHaveDropped`, as for a stream whose reader ran all
    // the while since the last arrival, audio that comes later than it used to follows a pause of the source, as when
    // a player pauses or the server suspends an output on which nothing plays: the pause is kept, and nothing lost.
    // With `resumed`, they are the first to arrive since the reader's thread ran again after a hold-up, at that time
    // by the thread's own record: what was told of the audio's lateness before then is no longer of the moment. With
    // `slept`, the server told that the source slept since the arrival before, as an output on which nothing plays
    // does, for at least that long: it sent nothing meanwhile, and of the lateness that follows it dropped no more than
    // the sleep does not account for, nor than the hold-ups of the reader can have cost beyond what it keeps.
    std::optional<Gap> received(std::int64_t frames, Instant arrival, bool mayHaveDropped = true,
                                std::optional<Instant> resumed = std::nullopt,
                                std::optional<Duration> slept = std::nullopt);
    // The server keeps up to `frames` of the stream for a reader that is held up. After a hold-up at least that long
    // it has dropped what followed, however little: a lag that grows by less than a busy machine's jitter is a loss
    // then, too.
    void keeps(std::int64_t frames) { kept_ = frames; }
    // Whether the audio arrives later than it used to, and the server should be asked what it still holds.
    bool wantsAccount() const;
    // The server held `frames` that were not received yet when it answered, at `answered`, a question asked at
    // `asked`: `coming` of them it had heard and not yet put into the stream.
    void account(std::int64_t frames, Instant asked, Instant answered, std::int64_t coming = 0);
    // Whether audio heard by `now` is still to arrive, later than the audio usually is: on its way, or dropped by the
    // server, which only the audio of the moment tells. `now` may have passed: audio heard since then counts not.
    bool isBehind(Instant now) const;
    // Takes what is still to arrive of the time until `now` to be lost, for a reader that can wait no longer for the
    // audio of the moment, but for what the server told that it held, or kept of a hold-up longer than it keeps: a gap
    // after what the server kept, and before the audio of the moment. Where some of what it kept is still to arrive,
    // the gap lies beyond the frames received, after those. Of a hold-up longer than the server keeps, all that it
    // dropped is one gap, whichever moment is given up on first; a moment within what it kept costs nothing, and is no
    // longer behind.
    std::optional<Gap> giveUpWaiting(Instant now);
    // Of the frames received, with the silence of the gaps, those that had surely been heard by `now`, and that go
    // before any gap still to be told.
    std::int64_t heardBy(Instant now) const;
    // The same, with those still to arrive that the arrivals and the server's accounts tell had been heard by then.
    std::int64_t toldHeardBy(Instant now) const;

    // When the first audio was heard, and when the audio received so far ends, on the clock: after the pauses of the
    // source too.
    std::optional<Instant> heardSince() const { return origin_; }
    std::optional<Instant> heardUntil() const;
    std::int64_t lostFrames() const { return lostFrames_; }
    // How long the source has paused.
    std::int64_t pausedFrames() const { return pausedFrames_; }
    // Grows each time the audio is found to arrive as it is heard again, with a gap or without one.
    unsigned steadyTimes() const { return steadyTimes_; }
    // With the silence of the gaps.
    std::int64_t receivedFrames() const { return total_; }

private:
    struct Arrival {
        Instant time{};
        std::int64_t total = 0;
        std::int64_t lag = 0;
    };

    std::int64_t framesIn(Duration duration) const;
    // Where what the server kept of a hold-up ends.
    std::int64_t keptOfHoldUp() const;
    std::optional<Gap> giveUpOnHoldUp(Instant now);
    std::optional<Gap> countLossOnGivingUp(Instant now, std::int64_t position, std::int64_t told);
    std::int64_t heardOnTheClock(Instant now) const;
    // Of what the server held when it answered its first account after a hold-up, the most that was of the moment.
    std::int64_t momentHeldAt(Instant answered, std::int64_t coming) const;
    bool hasHeardMoreThan(Instant now, std::int64_t frames) const;
    void noteHeard(Instant by, std::int64_t frames);
    Gap countLoss(std::int64_t position, std::int64_t frames);
    std::optional<Gap> gapOfSteadyLag();
    std::int64_t smallestLossNow() const;
    // Of a lateness of `late` frames, what a sleep of the source accounts for.
    std::int64_t pausedOf(std::int64_t late) const;
    void forgetLateness();

    const int sampleRate_;
    const Duration fragment_;
    std::optional<std::int64_t> kept_;
    std::optional<Instant> origin_;
    std::int64_t total_ = 0;
    std::int64_t lostFrames_ = 0;
    // How far the audio lags behind the clock while it flows as it is heard: the server's and our own delay, and the
    // drift of the device's clock.
    std::optional<std::int64_t> usualLag_;
    std::deque<Arrival> recent_;
    // Since the audio arrives late: the server's first account, whose newest audio the loss precedes, and its latest.
    struct Account {
        Instant asked{};
        Instant answered{};
        std::int64_t held = 0;
        std::int64_t newest = 0;
    };
    // Where the reader's thread ran again after a hold-up: when, and the frames received before.
    struct Resumption {
        Instant at{};
        std::int64_t received = 0;
        // The hold-up outlasted what the server keeps.
        bool pastKept = false;
        // The most that the server can have dropped in it: what was heard until the reader ran again, with a fragment,
        // beyond what the server keeps.
        std::optional<std::int64_t> mostLost;
        // The latest moment within what the server kept for which the reader gave up waiting: what was heard by then
        // is on its way.
        std::optional<Instant> givenUpOn;
    };
    // What the arrivals and the server's accounts tell of the last seconds: `frames` had been heard `by` then.
    struct Heard {
        Instant by{};
        std::int64_t frames = 0;
    };
    std::deque<Heard> heard_;
    // Heard by the time of the records forgotten.
    std::int64_t heardBefore_ = 0;
    bool late_ = false;
    unsigned steadyTimes_ = 0;
    std::int64_t pausedFrames_ = 0;
    std::optional<Account> firstAccount_;
    std::optional<Account> lastAccount_;
    std::optional<Resumption> resumed_;
    // Since the audio last arrived as it is heard: the most that the server can have dropped, by how long the reader
    // left it unread beyond what it keeps, where that is known; and how long the source surely slept, where the server
    // told that it slept.
    std::optional<std::int64_t> mostDropped_;
    std::optional<std::int64_t> sleptFrames_;
};

} // namespace orvane
