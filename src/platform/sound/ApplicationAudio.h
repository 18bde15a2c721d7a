#pragma once

#include "platform/sound/ClockedInput.h"
#include "platform/sound/PlaybackWatch.h"

#include <list>
#include <set>

namespace orvane {

// What one program plays, or what all others than this one play, as one track along the system clock: the sum of
// their playbacks, with those that begin later, and silence while there is none. The whole system is heard through
// each output's monitor, but where this program plays too. One thread at a time may call.
class ApplicationAudio {
public:
    static constexpr AudioFormat format{48'000, 2};

    // Without an `application` it is the whole system.
    ApplicationAudio(std::shared_ptr<SoundServer> server, std::optional<SoundApplication> application, Instant origin);

    // Call it several times in a tenth of a second. Fails with Error<SoundError> when the server has gone.
    void poll(Instant now);
    // Listens to `server` from now on. Without one nothing can play, and the track goes on in silence.
    void follow(std::shared_ptr<SoundServer> server);
    // The frame up to which all audio is there, as of the last poll.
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

private:
    struct Input {
        Playback playback;
        ClockedInput audio;
        // Whether its end has been judged for what it may have played unheard.
        bool judged = false;
        // For the monitor of an output, that output.
        std::optional<std::uint32_t> output;
    };

    std::int64_t endOf(const std::function<std::int64_t(const ClockedInput&)>& endOfInput) const;
    // Follows the server's playbacks from now on, and looks at what plays.
    void listen();
    void followPlaybacks();
    void followOutputs(const std::vector<Playback>& listed, bool first);
    void judgeEnd(Input& input);
    // Of the streams that the watch has opened, those whose playbacks are not followed yet.
    void adoptWatched();
    std::optional<SoundServer::HoldUp> lateNews() const;
    // The time before this look, where it came late.
    std::optional<SoundServer::HoldUp> firstLookLate() const;
    void countUnheard(const SoundServer::HoldUp& unheard);
    // With `unheard`, it may have played unheard then.
    void openInput(const Playback& playback, std::unique_ptr<RecordStream> stream,
                   std::optional<SoundServer::HoldUp> unheard, std::optional<std::uint32_t> output = std::nullopt);
    // Whether a playback on `output` is heard through that output's monitor, or will be once it is listed.
    bool isMonitored(std::optional<std::uint32_t> output) const;

    std::shared_ptr<SoundServer> server_;
    const std::optional<SoundApplication> application_;
    std::unique_ptr<PlaybackWatch> watch_;
    const Instant origin_;
    std::list<Input> inputs_;
    // Outputs on which this program or a relay has played, since the server was followed: their monitors would hear
    // that too, so that their playbacks are followed one by one.
    std::set<std::uint32_t> separate_;
    std::int64_t position_ = 0;
    std::int64_t lostByEnded_ = 0;
    std::int64_t unheardFrames_ = 0;
    // The frame up to which unheard time has been counted.
    std::int64_t unheardUntil_ = 0;
    Instant lastPoll_;
    Instant previousPoll_;
    Instant lastListing_{};
    std::optional<unsigned> listedChanges_;
    bool listedOnce_ = false;
};

} // namespace orvane
