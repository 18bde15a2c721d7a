/*
 * Mutes an output, either through the server's own connection or by a shell script that stops this
 * process around the change.
 */
#include "support/platform/OutputMute.h"

#include <fmt/format.h>
#include <pulse/pulseaudio.h>

namespace orvane::test {

void setOutputMute(const SoundServer& server, const std::string& sink, bool muted) {
    const SoundServer::Lock lock(server);
    server.complete(lock,
                    pa_context_set_sink_mute_by_name(server.context(), sink.c_str(), muted ? 1 : 0, nullptr, nullptr));
}

std::string endingInAMutedStop(const std::filesystem::path& playing) {
    // The doubled braces come out as {0}, which stopThisProcessWith() later fills in with the
    // process id.
    return fmt::format("sleep 0.3; kill -STOP {{0}}; pactl list short sink-inputs | grep -q . && : >{}; sleep 0.1; "
                       "pactl set-sink-mute speakers 1; sleep 0.4; kill -CONT {{0}}",
                       playing.native());
}

} // namespace orvane::test
