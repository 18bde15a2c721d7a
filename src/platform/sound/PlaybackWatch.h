#pragma once

#include "platform/sound/RecordStream.h"

#include <list>
#include <memory>

struct pa_operation;

namespace orvane {

// Opens a stream on each program's playback as soon as the server tells of it, on the server's own thread, so that
// its first moments are recorded too, however late the reader looks: what a playback plays before its stream is open
// is never heard. Without an `application` it watches all that playbacks() lists. One thread at a time may call.
class PlaybackWatch {
public:
    PlaybackWatch(std::shared_ptr<SoundServer> server, std::optional<SoundApplication> application, AudioFormat format);
    PlaybackWatch(const PlaybackWatch&) = delete;
    PlaybackWatch& operator=(const PlaybackWatch&) = delete;
    ~PlaybackWatch();

    struct Opened {
        Playback playback;
        std::unique_ptr<RecordStream> stream;
        // How long it may have played before its stream was open: nothing when it was told of as it began, as it is
        // unless the server's thread was held up.
        Duration unheardFor{};
    };
    // Those opened since the last call.
    std::vector<Opened> take();

private:
    // On the server's thread.
    void ask(std::uint32_t index);
    void open(const Playback& playback);

    const std::shared_ptr<SoundServer> server_;
    const std::optional<SoundApplication> application_;
    const AudioFormat format_;
    // Guarded by the server's lock.
    std::list<pa_operation*> questions_;
    std::vector<Opened> opened_;
    ScopeExit listening_;
};

} // namespace orvane
