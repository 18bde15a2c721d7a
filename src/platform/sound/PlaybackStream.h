#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/sound/SoundServer.h"

#include <cstdint>
#include <span>

struct pa_stream;

namespace orvane {

// Plays audio on the default output, holding about half a second of it. It falls silent when it is destroyed.
// Fails with Error<SoundError>, also once the server has gone. One thread at a time may call.
class PlaybackStream {
public:
    // `onChange` is called, on the server's thread, when there is room to write, and when the stream has played out
    // or broken. It must only hand over.
    PlaybackStream(std::shared_ptr<SoundServer> server, AudioFormat format, std::function<void()> onChange);
    PlaybackStream(const PlaybackStream&) = delete;
    PlaybackStream& operator=(const PlaybackStream&) = delete;
    ~PlaybackStream();

    // Whether it wants more. A write of any size is accepted.
    bool hasRoom() const;
    void write(std::span<const float> samples);

    // Says that nothing more will be written.
    void finish();
    bool hasPlayedOut() const;

    // Drops what has not been heard, withdraws finish(), and counts from 0 again.
    void discard();
    // How many of the written frames have left the loudspeaker. It never goes back and never fails.
    std::int64_t framesHeard();

private:
    void connect(const SoundServer::Lock& lock);
    void disconnect();
    void requireReady(const SoundServer::Lock& lock) const;
    void withdrawFinish();

    const std::shared_ptr<SoundServer> server_;
    const AudioFormat format_;
    const std::function<void()> onChange_;

    // Guarded by the server's lock.
    pa_stream* stream_ = nullptr;
    pa_operation* drain_ = nullptr;
    bool playedOut_ = false;
    std::int64_t framesWritten_ = 0;
    std::int64_t framesHeard_ = 0;
};

} // namespace orvane
