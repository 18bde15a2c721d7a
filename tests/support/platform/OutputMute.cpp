#include "support/platform/OutputMute.h"

#include <pulse/pulseaudio.h>

namespace orvane::test {

void setOutputMute(const SoundServer& server, const std::string& sink, bool muted) {
    const SoundServer::Lock lock(server);
    server.complete(lock,
                    pa_context_set_sink_mute_by_name(server.context(), sink.c_str(), muted ? 1 : 0, nullptr, nullptr));
}

} // namespace orvane::test
