// A program that plays a tone and pauses its own playback when told, as a media player does: the server corks its
// stream, and the sink input says so.
//
//   corking-player SINK NAME FREQUENCY SECONDS
//
// It plays a tone of FREQUENCY Hz at half of full scale on SINK for SECONDS, as the program NAME, and ends once that
// has played. SIGUSR1 corks its stream and SIGUSR2 uncorks it; each line "corked" or "uncorked" on standard output
// tells that the server has done so.

#include <pulse/pulseaudio.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Player {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::vector<float> tone;
    std::size_t written = 0;
    bool drained = false;
    bool failed = false;
};

void wake(pa_context*, void* data) {
    pa_threaded_mainloop_signal(static_cast<Player*>(data)->loop, 0);
}

void wakeOnStream(pa_stream*, void* data) {
    pa_threaded_mainloop_signal(static_cast<Player*>(data)->loop, 0);
}

void write(pa_stream* stream, std::size_t bytes, void* data) {
    auto& player = *static_cast<Player*>(data);
    const auto left = (player.tone.size() - player.written) * sizeof(float);
    const auto count = std::min(bytes, left);
    if (count > 0) {
        pa_stream_write(stream, player.tone.data() + player.written, count, nullptr, 0, PA_SEEK_RELATIVE);
        player.written += count / sizeof(float);
    }
    if (player.written == player.tone.size())
        pa_stream_set_write_callback(stream, nullptr, nullptr);
}

void drained(pa_stream*, int, void* data) {
    auto& player = *static_cast<Player*>(data);
    player.drained = true;
    pa_threaded_mainloop_signal(player.loop, 0);
}

void corked(pa_stream*, int success, void* data) {
    auto& player = *static_cast<Player*>(data);
    player.failed = player.failed || !success;
    pa_threaded_mainloop_signal(player.loop, 0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: corking-player SINK NAME FREQUENCY SECONDS\n");
        return 2;
    }
    const std::string sink = argv[1];
    const double frequency = std::atof(argv[3]);
    const double seconds = std::atof(argv[4]);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Player player;
    constexpr int rate = 48'000;
    player.tone.resize(static_cast<std::size_t>(seconds * rate));
    for (std::size_t frame = 0; frame < player.tone.size(); ++frame)
        player.tone[frame] =
            static_cast<float>(0.5 * std::sin(2 * M_PI * frequency * static_cast<double>(frame) / rate));

    player.loop = pa_threaded_mainloop_new();
    player.context = pa_context_new(pa_threaded_mainloop_get_api(player.loop), argv[2]);
    pa_context_set_state_callback(player.context, wake, &player);
    pa_threaded_mainloop_lock(player.loop);
    pa_threaded_mainloop_start(player.loop);
    pa_context_connect(player.context, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
    while (pa_context_get_state(player.context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(player.context)))
            return 1;
        pa_threaded_mainloop_wait(player.loop);
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
    player.stream = pa_stream_new(player.context, "tone", &spec, nullptr);
    pa_stream_set_state_callback(player.stream, wakeOnStream, &player);
    pa_stream_set_write_callback(player.stream, write, &player);
    pa_stream_connect_playback(player.stream, sink.c_str(), nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr);
    while (pa_stream_get_state(player.stream) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(player.stream)))
            return 1;
        pa_threaded_mainloop_wait(player.loop);
    }
    pa_threaded_mainloop_unlock(player.loop);

    // Once all is written, it drains; the signals are looked at once a tenth of a second meanwhile.
    bool drainAsked = false;
    while (true) {
        pa_threaded_mainloop_lock(player.loop);
        if (!drainAsked && player.written == player.tone.size()) {
            pa_operation_unref(pa_stream_drain(player.stream, drained, &player));
            drainAsked = true;
        }
        const bool done = player.drained;
        pa_threaded_mainloop_unlock(player.loop);
        if (done)
            break;
        const timespec tenth{0, 100'000'000};
        const int number = sigtimedwait(&signals, nullptr, &tenth);
        if (number != SIGUSR1 && number != SIGUSR2)
            continue;
        pa_threaded_mainloop_lock(player.loop);
        pa_operation* operation = pa_stream_cork(player.stream, number == SIGUSR1, corked, &player);
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(player.loop);
        pa_operation_unref(operation);
        pa_threaded_mainloop_unlock(player.loop);
    }
    pa_threaded_mainloop_lock(player.loop);
    pa_stream_disconnect(player.stream);
    pa_stream_unref(player.stream);
    pa_context_disconnect(player.context);
    pa_context_unref(player.context);
    pa_threaded_mainloop_unlock(player.loop);
    pa_threaded_mainloop_stop(player.loop);
    pa_threaded_mainloop_free(player.loop);
    return player.failed ? 1 : 0;
}
