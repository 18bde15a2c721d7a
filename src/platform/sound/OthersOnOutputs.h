#pragma once

#include "platform/sound/RecordStream.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orvane {

// Of one program, what an output's monitor holds beyond the other programs that play there: the server renders an
// output and hands the same frames to its monitor and to each stream on one of its playbacks, so that the monitor, less
// the others' own streams, is the followed program's sound, to the frame. It tells what a playback of that program
// played before its own stream was attached, which the server's timing cannot. All is held in memory for a few seconds,
// and mixed into nothing. One thread at a time may call.
class OthersOnOutputs {
public:
    // What it needs of a playback's first audio to find it in the monitor.
    static constexpr Duration matchTime = 20ms;

    OthersOnOutputs(std::shared_ptr<SoundServer> server, AudioFormat format);

    // The outputs as last listed, whose monitors are opened as another program is heard on them.
    void noteOutputs(std::vector<Output> outputs);
    // Hears the other program's `playback` from now on, with the stream opened on it at its news where there is one.
    void hear(const Playback& playback, std::unique_ptr<RecordStream> stream = nullptr);
    bool hears(std::uint32_t playback) const;
    // Lets go of all on `output`, as its monitor would hear this program too.
    void forget(std::uint32_t output);
    // Reads what has arrived.
    void poll(Instant now);

    // A playback of the followed program on `output`, whose stream's first frames, `first`, were heard at `heardSince`,
    // played this many frames before them, from `since` on at the earliest. None where that cannot be told: the
    // monitor or a program there was not heard through that time, the output is muted or changed meanwhile, another
    // playback of the followed program plays there (`followed` says so), or the stream's first frames are silent.
    // Where the monitor has not yet arrived so far, none as well, and `ready` is false.
    std::optional<std::int64_t> playedBefore(std::uint32_t output, std::span<const float> first, Instant heardSince,
                                             Instant since, bool followed, bool& ready) const;

private:
    struct Heard {
        std::unique_ptr<RecordStream> stream;
        // The latest frames read, interleaved, and the frame after the last of them, counting from the stream's first.
        std::deque<float> recent;
        std::int64_t end = 0;
        // When the newest of them arrived.
        Instant arrival{};
        bool hasArrived = false;
        Instant openedAt{};
        std::optional<Instant> endedAt;
    };
    struct OnOutput {
        Output output;
        Heard monitor;
        Instant openedAt{};
        std::map<std::uint32_t, Heard> others;
    };

    void read(Heard& heard, Instant now);
    // The frame of `heard` that was heard at `moment`, by its newest arrival.
    std::int64_t frameAt(const Heard& heard, Instant moment) const;
    // Whether `heard` holds its frames `from` to `until`: those before its first are silence, as are those after the
    // last of one that has ended.
    bool holds(const Heard& heard, std::int64_t from, std::int64_t until) const;
    float sampleOf(const Heard& heard, std::int64_t frame, int channel) const;

    const std::shared_ptr<SoundServer> server_;
    const AudioFormat format_;
    std::vector<Output> outputs_;
    std::map<std::uint32_t, OnOutput> on_;
};

} // namespace orvane
