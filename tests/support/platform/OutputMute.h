#pragma once

#include "platform/sound/SoundServer.h"

#include <string>

namespace orvane::test {

// Mutes or unmutes the output `sink` through `server`'s own connection, so that the server does it at once: pactl,
// a program of its own, comes to it tens of milliseconds later on a busy machine. Returns once the server has done it.
void setOutputMute(const SoundServer& server, const std::string& sink, bool muted);

} // namespace orvane::test
