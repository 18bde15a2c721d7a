#pragma once

#include "platform/sound/ClockedInput.h"
#include "platform/sound/GainChange.h"
#include "platform/sound/OthersOnOutputs.h"
#include "platform/sound/PlaybackWatch.h"

#include <array>
#include <list>
#include <map>
#include <set>

namespace orvane {

// What one program plays, or what all others than this one play, as one track along the system clock: the sum of
// their playbacks, with those that begin later, and silence while there is none. Each playback is heard through its own
// stream, at the level that it plays whatever its output's volume. Of the whole system, each output's monitor is heard
// too, which the server keeps through a stop of the process as it does a microphone, but where this program plays:
// where a stop may have cost a playback the moments in which it began or ended, the monitor stands in for all of that
// output then, brought back to the level played. So it is of one program on an output on which no other program plays,
// whose monitor holds the followed program alone; where another plays, the monitor less that
// program's own stream tells what a beginning played unheard. One thread at a time may call.
class ApplicationAudio {
public:
    static constexpr AudioFormat format{48'000, 2};

    // Without an `application` it is the whole system. The log's sum of what may have played unheard goes on from
    // `unheardBefore`, what the recording counted so before this part of it.
    ApplicationAudio(std::shared_ptr<SoundServer> server, std::optional<SoundApplication> application, Instant origin,
                     std::int64_t unheardBefore = 0);

    // Call it several times in a tenth of a second. Fails with Error<SoundError> when the server has gone.
    void poll(Instant now);
    // Listens to `server` from now on. Without one nothing can play, and the track goes on in silence.
    void follow(std::shared_ptr<SoundServer> server);
    // The frame up to which all audio is there, as of the last poll and of what takeInto() has read of the streams
    // since: it may move on as the track is taken, so that a reader counts the frames that it has taken.
    std::int64_t end() const;
    // The same, with what has arrived and still waits in the streams, to be read as the track is taken.
    std::int64_t arrivedEnd() const;
    // The frame after the last that any playback has delivered, as of the last poll; at least the next to be taken.
    std::int64_t receivedEnd() const;
    // The next frames, within full scale, in place of what `mix` held: as many as it has room for. The caller keeps
    // one block for all, as blocks made and freed among the copies that a recording keeps leave the heap full of gaps.
    void takeInto(std::span<float> mix);
    // The frames of silence that stand for audio the server dropped, in all playbacks so far, and for what a playback
    // that began or ended while the server's thread was held up may have played unheard.
    std::int64_t lostFrames() const;
    // Of those, the ones of what may have played unheard.
    std::int64_t unheardFrames() const { return unheardFrames_; }
    // At the end of the recording, polls once more, as of `now`, and counts what is still waiting to be judged by news
    // of the outputs' changes that may be yet to come: the outputs are listed once more, which tells all that the
    // server changed by now, and a change that its monitor has not been heard far enough past yet is placed by what
    // it has heard. Waits for nothing but the server's answers. Nothing is to be taken after it. Fails with
    // Error<SoundError> when the server has gone.
    void settle(Instant now);
    // The next frame at which an output's monitor hands back to that output's playbacks' own streams, as far as the
    // track knows where it lies by now: none while no monitor stands in, or where the end of what it stands in for is
    // still to be found.
    std::optional<std::int64_t> nextHandBack() const;
    // Whether a stream open from the start, on a playback that plays or on an output that is awake, has given no audio
    // yet: the server opens each a moment after it is asked to, later on a busy machine.
    bool awaitsFirstAudio() const;
    // The latest moment at which one of those streams began to hear, and at least the origin.
    Instant heardByAllSince() const;
    // What those that have given no audio yet played from `since` until their first audio is counted unheard.
    void countFirstAudioLateSince(Instant since);

private:
    struct Input {
        Playback playback;
        ClockedInput audio;
        // Whether its end has been judged for what it may have played unheard.
        bool judged = false;
        // For the monitor of an output, that output, and what it hears of what is played there.
        std::optional<std::uint32_t> output;
        // What it hears of what is played there from each frame on, the latest last: none while the output is muted.
        // A change is told a moment earlier or later than the monitor heard it, which its frames show once they are
        // there: until then `from` is where the news puts it, and it lies somewhere `within` those frames.
        struct Gain {
            std::int64_t from = 0;
            MonitorGain gain;
            std::optional<std::pair<std::int64_t, std::int64_t>> within;
        };
        std::vector<Gain> gains;
        // The number of the last news of its output's changes that has been noted.
        std::uint64_t newsNoted = 0;
        // What the server has dropped of the monitor, as far as it has been looked at, and of that what was not yet
        // where it stood in, since it was first seen.
        std::int64_t lostSeen = 0;
        std::int64_t lostPending = 0;
        Instant lostSeenAt{};
        // It was open from the start.
        bool atStart = false;
    };
    static bool awaitsFirstAudio(const Input& input);
    // Frames in which the monitor of `output` is heard in place of its playbacks, brought back by the output's volume
    // of each frame.
    struct Bridge {
        std::uint32_t output = 0;
        std::int64_t from = 0;
        std::int64_t until = 0;
        // Over the beginning of this playback, until a moment after its stream's first audio, which is yet to come.
        std::optional<std::uint32_t> untilHeardOf;
        // The server told of that playback late, so that what the monitor cannot stand in for of it may be lost.
        bool toldLate = false;
        // The playback whose beginning it is over, whose own stream hears it after its first audio.
        std::optional<std::uint32_t> beginningOf;
        // Over a playback that moved to this output, until its stream opened again there is under way.
        bool moved = false;
        // The playback after whose stream's last audio it lies, which it moves with.
        std::optional<std::uint32_t> endOf;
    };

    // The track's frame that was heard at `moment`, and when its frame `frame` was heard.
    std::int64_t frameAt(Instant moment) const;
    Instant instantAt(std::int64_t frame) const;
    std::int64_t endOf(const std::function<std::int64_t(const ClockedInput&)>& endOfInput) const;
    // How far the track can go by what has arrived of the monitor `monitor` of one program.
    std::int64_t bridgedEnd(const Input& monitor) const;
    // Follows the server's playbacks from now on, and looks at what plays.
    void listen();
    void followPlaybacks();
    void followOutputs();
    // What the monitor hears of its output from when the server told of each change, as far as the track has not
    // passed it, until the change is found in what the monitor heard: also of a change undone since the last listing.
    void noteGains(Input& monitor, const Output& output, Instant listedAfter);
    void noteGain(Input& monitor, const MonitorGain& gain, const std::optional<SoundServer::OutputChange>& change,
                  Instant listedAfter);
    // Finds the changes that the monitor has heard far enough past, in order; or, without `waiting`, by what it has
    // heard so far.
    void placeGains(Input& monitor, bool waiting = true) const;
    // Whether the monitor heard nothing of its output at some moment from `frame` on, and at `frame` itself.
    static bool isMutedSince(const Input& monitor, std::int64_t frame);
    static bool isMutedAt(const Input& monitor, std::int64_t frame);
    void judgeEnd(Input& input);
    // Where a playback's stream ended in sound, the server may have let go of its last moments: the monitor of its
    // output stands in from where the stream's audio leaves off until a moment after its end.
    void bridgeEnd(const Input& input);
    // Whether the monitor lies in step with the stream where the stream's audio leaves off, as far as can be told by
    // now: also where a hand-over under way is to lay the two in step.
    bool endLiesInStep(const Input& stream, const Input& monitor) const;
    // Lays what has not been taken of a playback's stream `frames` later, and what the monitor stands in for after its
    // end with it.
    void moveStream(Input& stream, std::int64_t frames);
    // The stream that follows `playback` now, or last did: one that the server moved to another output has one stream
    // after another.
    const Input* streamOf(std::uint32_t playback) const;
    Input* streamOf(std::uint32_t playback);
    // Of the streams that the watch has opened, those whose playbacks are not followed yet.
    void adoptWatched();
    // The monitor of the output of a new playback stands in for it until its stream's first audio, where it can: from
    // a moment before the news, or before `toldSlowSince`, where the server's thread was slow to tell of it.
    void bridgeBeginning(const Input& input, std::optional<Instant> toldSlowSince);
    // The same from `since` on, where what it played since may be lost without it, as the news of it came late or its
    // stream was opened again after the playback moved to another output.
    void bridgeUnheard(const Input& input, Instant since, bool toldLate, bool moved);
    // A playback that the server moved to another output, whose stream ended there with its audio at `leftOff`, plays
    // on unheard until the stream opened again on it is under way: from that frame on, its new output's monitor stands
    // in, where it can, and what it cannot counts as lost.
    void bridgeMove(const Input& input, std::int64_t leftOff);
    // Whether the monitor of `output` is still to give its first audio, while the output is awake.
    bool holdsNothingYet(std::optional<std::uint32_t> output) const;
    // What a playback that moved played from `since` until `from`, where the monitor of its new output held nothing
    // yet, is lost.
    void countBeforeHeld(Instant since, Instant from);
    // The same for one that the next listing no longer finds, as it ended on the output that it moved to: from that
    // frame until the server told that it went.
    void bridgeMovedAway(std::uint32_t output, std::int64_t leftOff, Instant goneAt);
    // Of the playbacks that the listing `listed` no longer finds, those that moved before they ended.
    void followMovedAway(const std::vector<Playback>& listed);
    // Those bridges end once the first audio that they wait for has come, or is no longer waited for: at once where the
    // monitor had heard nothing by then.
    void endBeginningBridges();
    // Whether the monitor gave its first audio before `moment`.
    static bool heardBefore(const Input& monitor, Instant moment);
    // What the stream of `playback` may miss after `bridge`, which waited for its first audio no longer.
    void leaveToTheStream(const Bridge& bridge, std::uint32_t playback);
    // Of a beginning told late, what the monitor of `output` could not stand in for from `from` until the frame of the
    // stream's first audio, `until`, as the output was muted, is lost; and so is it of a stop that the monitor stands
    // in for, from `from` until `until`, where the news of a mute in it comes only once the monitor has begun to stand
    // in. Counted once the changes of the output's volume that may lie in that time have been found in what the monitor
    // heard. Whether a mute was known from `from` on when the stretch was noted.
    struct MutedStretch {
        std::uint32_t output = 0;
        std::int64_t from = 0;
        std::int64_t until = 0;
        bool mayBeMuted = false;
        bool inAStop = false;
    };
    // Those of which every change that the server told until `toldUntil` is known.
    void countMutedStretches(std::int64_t toldUntil);
    // The frame up to which every change of the outputs that the server told of is known, as of the last listing.
    std::int64_t changesToldUntil() const;
    // Stretches of frames, each from the first until the second.
    using FrameSpans = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // The frames from `from` until `until` in which `monitor` heard nothing of its output: none while a change of its
    // volume that may lie there is still to be found.
    static std::optional<FrameSpans> mutedWithin(const Input& monitor, std::int64_t from, std::int64_t until);
    // A playback's stream that a monitor stands in for until `until` is laid as late along the clock as that monitor.
    void alignHandOvers();
    // Where the track goes over between the monitor of `output` and that output's playbacks' own streams, at `frame`:
    // at an end of a bridge, or where the output's mute begins or ends inside one.
    struct Splice {
        std::uint32_t output = 0;
        std::int64_t frame = 0;
        // From the streams to the monitor, or back.
        bool toMonitor = false;
        // The monitor comes in as the output's mute ends, and holds nothing before.
        bool afterMute = false;
        bool operator==(const Splice&) const = default;
    };
    // Those on `output` from the next frame to be taken on, in order, as far as it is known where they lie.
    std::vector<Splice> splicesAhead(std::uint32_t output) const;
    // The first of them that is not laid in step yet.
    std::optional<Splice> nextSplice(std::uint32_t output) const;
    // Bridges on `output` that overlap or meet, as one stretch of frames: where one waits for a playback's first
    // audio, the end of that stretch is not known yet.
    struct BridgedSpan {
        std::int64_t from = 0;
        std::int64_t until = 0;
        bool settled = true;
    };
    std::vector<BridgedSpan> bridgedSpans(std::uint32_t output) const;
    // Where `monitor` heard its output, and whether it was muted just before, as far as the changes of its volume have
    // been found: until the frame returned.
    struct HeardSpan {
        std::int64_t from = 0;
        std::int64_t until = 0;
        bool afterMute = false;
    };
    static std::pair<std::vector<HeardSpan>, std::int64_t> unmutedSpans(const Input& monitor);
    std::vector<std::uint32_t> bridgedOutputs() const;
    // What is heard after each splice goes on from the very frame that was heard before it.
    void alignSplices();
    // False while the frames to be compared are still to arrive. Where the monitor moves to follow on, so does a splice
    // at the end of its output's mute.
    bool alignSplice(Splice& splice);
    // Lays what has not been taken of `monitor` `frames` later, and where it heard its output's changes with it.
    void moveMonitor(Input& monitor, std::int64_t frames);
    // Where no monitor stands in for a playback, what it played before its stream's first audio is counted unheard once
    // that audio has come: as the monitor beside the other programs tells, or else, where the server told of it late,
    // from then on.
    void countUnbridgedBeginnings();
    std::optional<SoundServer::HoldUp> lateNews() const;
    // The time before this look, where it came late.
    std::optional<SoundServer::HoldUp> firstLookLate() const;
    void countUnheard(const SoundServer::HoldUp& unheard);
    // With `unheard`, it may have played unheard then.
    void openInput(const Playback& playback, std::unique_ptr<RecordStream> stream,
                   std::optional<SoundServer::HoldUp> unheard, std::optional<std::uint32_t> output = std::nullopt);
    // Whether an output's monitor can stand in for a playback on `output` from `since` on: of one program, only where
    // no other program has played there since.
    bool isMonitored(std::optional<std::uint32_t> output, Instant since) const;
    void noteOthers(const std::vector<Playback>& listed);
    // Where the watch told of another program's playback, its output's monitor stands in no more from then on.
    void adoptOthers();
    // Of one program, a playback that went before the server said whose it was may have been another's, on any output.
    void mayHavePlayedBeside(const SoundServer::HoldUp& unheard);
    std::vector<std::uint32_t> monitoredOutputs() const;
    // What may have played unheard on `output`, or on any where it is not known, is heard through the monitors where
    // they have it, and counted unheard where they cannot.
    void bridge(std::optional<std::uint32_t> output, const SoundServer::HoldUp& unheard);
    void bridgeEverywhere(const SoundServer::HoldUp& unheard);
    // The monitor that can stand in for a playback on `output` from `since` on, if any.
    Input* monitorOf(std::optional<std::uint32_t> output, Instant since);
    // That monitor is heard in place of the playbacks of its output in `span`, and a little around it.
    void standIn(const Input& monitor, const SoundServer::HoldUp& span);
    void countBridgedLoss(Input& monitor);
    void stopBridging(std::uint32_t output, Instant since);
    // Of the next `frames`, by what the monitor of `output` is brought back in each channel: zero where it is not
    // heard. False where it is not heard in any of them.
    bool markBridged(std::uint32_t output, std::int64_t frames);
    // The monitor of `output` that the track is taking, whether or not it has ended since.
    const Input* monitorTaken(std::uint32_t output) const;
    Input* monitorTaken(std::uint32_t output);
    void takeFrom(Input& input, std::span<float> mix);

    std::shared_ptr<SoundServer> server_;
    const std::optional<SoundApplication> application_;
    std::unique_ptr<PlaybackWatch> watch_;
    const Instant origin_;
    std::list<Input> inputs_;
    std::vector<Bridge> bridges_;
    // Streams that follow on from the monitor of `output` at `until`, whose first audio was heard at `heardSince`, and
    // since when the monitor takes in the audio of the moment, and no longer the backlog of a stop.
    struct HandOver {
        std::uint32_t playback = 0;
        std::uint32_t output = 0;
        std::int64_t until = 0;
        Instant heardSince{};
        std::optional<Instant> monitorSince;
    };
    // Those not laid in step yet, which the track is not taken past: false where it is to go on without.
    bool isComparing(const HandOver& handOver) const;
    std::vector<HandOver> handOvers_;
    // The next splices, laid in step already or too late to be.
    std::vector<Splice> splicesDone_;
    // Playbacks with no monitor to stand in for their beginnings, and since when each may have played: those told of
    // late, and of one program those on an output where others play, whose monitor tells what they played unheard.
    struct Beginning {
        std::uint32_t playback = 0;
        Instant since{};
        bool toldLate = false;
        std::optional<std::uint32_t> besideOthersOn;
        // Its stream was opened again after it moved to another output.
        bool moved = false;
        // It played when the track began, and its stream gave no audio in time for that.
        bool lateAtStart = false;
    };
    std::vector<Beginning> unbridgedBeginnings_;
    std::vector<MutedStretch> mutedStretches_;
    // Of the playbacks still listed whose streams have ended, the frame at which the audio of each leaves off: the
    // server ends a playback's stream where it moves the playback to another output, which then plays on unheard
    // until the next listing opens another stream on it. Whether one ended since the last listing, which is then made
    // at once.
    struct EndedStream {
        std::int64_t leftOff = 0;
        std::optional<std::uint32_t> output;
    };
    std::map<std::uint32_t, EndedStream> endedStreams_;
    bool streamEnded_ = false;
    std::int64_t changesToldUntil_ = 0;
    // Whether the stream of `playback` heard it from `moment` on.
    bool isHeardBy(std::uint32_t playback, Instant moment) const;
    // Of one program, what the monitor of its output tells that `beginning` played before its stream's first audio:
    // none where it cannot tell, or cannot yet, as `ready` says.
    std::optional<std::int64_t> playedUnheard(const Beginning& beginning, const Input& input, bool& ready) const;
    // What a bridged input gave, and by what each frame of it is heard, for the next frames.
    std::vector<float> taken_;
    std::vector<std::array<float, 2>> heardAs_;
    // Outputs on which this program or a relay has played, since the server was followed: their monitors would hear
    // that too, so that their playbacks are followed one by one.
    std::set<std::uint32_t> separate_;
    // Of one program, the outputs on which others have played, and until when: the greatest instant while they play.
    std::map<std::uint32_t, Instant> othersUntil_;
    // What the monitors of the outputs on which others play hold beyond those others.
    std::unique_ptr<OthersOnOutputs> besides_;
    std::int64_t position_ = 0;
    std::int64_t lostByEnded_ = 0;
    std::int64_t unheardFrames_ = 0;
    const std::int64_t unheardBefore_;
    // What the server dropped of a monitor while it stood in, or was about to.
    std::int64_t lostByBridges_ = 0;
    // The frame up to which unheard time has been counted.
    std::int64_t unheardUntil_ = 0;
    Instant lastPoll_;
    Instant previousPoll_;
    // As of the last poll: what the server's thread tells from then on without a hold-up may be of
    // any time since, where a monitor is to stand in, so that the track waits until it has passed.
    std::optional<Instant> newsMayBeOf_;
    Instant lastListing_{};
    // When the outputs were last listed.
    Instant outputsListedAt_{};
    std::optional<unsigned> listedChanges_;
    bool listedOnce_ = false;
    // Since when the watch has been waiting for the server to describe a playback.
    std::optional<Instant> askedSince_;
};

} // namespace orvane
