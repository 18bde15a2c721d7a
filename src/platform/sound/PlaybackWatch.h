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
        // None for a playback that had gone by the time the server was asked about it, after a hold-up of its
        // thread: it began and ended unheard, and whose it was is not known.
        std::unique_ptr<RecordStream> stream;
        // When it may have played before its stream was open, as the server's thread saw it: none when it was told of
        // as it began, as it is unless that thread was held up.
        std::optional<SoundServer::HoldUp> unheard;
        // Where the server's thread was slow when it told of the playback, since when: the playback may have begun at
        // any time after that. What it played before its stream's first audio is on its output's monitor.
        std::optional<Instant> toldSlowSince;
    };
    // Those opened, or found gone, since the last call.
    std::vector<Opened> take();
    // Of one program, the playbacks of others that began since the last call: on which output, where that is known,
    // and since when each may have played, as the server told of it, with the stream opened on it at the news.
    struct Other {
        std::optional<std::uint32_t> output;
        Instant since{};
        std::uint32_t index = 0;
        std::unique_ptr<RecordStream> stream;
    };
    std::vector<Other> takeOthers();
    // When the first playback that playbacks() leaves out, this program's own or a relay's, began since the last call,
    // as the server told of it: what an output plays until then is none of theirs.
    std::optional<Instant> takeLeftOut();
    // Whether the server has yet to answer about a playback that it told of: until it has, take() may lack one that
    // began or ended before this call.
    bool isAsking() const;
    // A stream on `playback`, as a listing finds it, unless the watch has news of it that take() has not given yet:
    // the stream opened at the news hears it from earlier on than one opened now would.
    std::unique_ptr<RecordStream> openUnlessTold(const Playback& playback);

private:
    // On the server's thread.
    void ask(std::uint32_t index);
    // With the stream opened on it as it was told of, where that could be done.
    void open(const Playback& playback, std::optional<SoundServer::HoldUp> unheard, Instant told,
              std::optional<Instant> toldSlowSince, std::unique_ptr<RecordStream> stream);
    void askWhoReadsMonitors(const Playback& playback, std::uint32_t module, std::optional<SoundServer::HoldUp> unheard,
                             Instant told, std::optional<Instant> toldSlowSince, std::unique_ptr<RecordStream> stream);
    // A stream opened on a playback that is not followed goes on the caller's thread, as libpulse cannot let it go on
    // its own.
    void discard(std::unique_ptr<RecordStream> stream);
    void forgetAnswered();
    void noteGone(std::uint32_t index, std::optional<SoundServer::HoldUp> unheard);

    const std::shared_ptr<SoundServer> server_;
    const std::optional<SoundApplication> application_;
    const AudioFormat format_;
    // Guarded by the server's lock.
    struct Question {
        PlaybackWatch* watch = nullptr;
        std::uint32_t index = 0;
        pa_operation* operation = nullptr;
        // What the news of the playback may be of, as it was told.
        std::optional<SoundServer::HoldUp> lateNews;
        Instant told{};
        std::optional<Instant> slowSince;
        // Opened as the news came, before the answer tells whether the playback is followed: what the server plays
        // meanwhile is heard too.
        std::unique_ptr<RecordStream> stream;
    };
    std::list<Question> questions_;
    // A module's playback waits for the server to tell which modules read the monitors, and so whether it is a relay.
    struct ModuleQuestion {
        std::uint32_t index = 0;
        MonitorReaders readers;
        std::array<pa_operation*, 2> operations{};
        std::unique_ptr<RecordStream> stream;
    };
    std::list<ModuleQuestion> moduleQuestions_;
    std::vector<Opened> opened_;
    std::vector<std::unique_ptr<RecordStream>> discarded_;
    std::optional<Instant> leftOut_;
    std::vector<Other> others_;
    ScopeExit listening_;
};

} // namespace orvane
