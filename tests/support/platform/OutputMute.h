#pragma once

#include "platform/sound/SoundServer.h"

#include <filesystem>
#include <string>

namespace orvane::test {

// Mutes or unmutes the output `sink` through `server`'s own connection, so that the server does it at once: pactl,
// a program of its own, comes to it tens of milliseconds later on a busy machine. Returns once the server has done it.
void setOutputMute(const SoundServer& server, const std::string& sink, bool muted);

// A script for stopThisProcessWith() that stops this process 0.3 s on for half a second, and mutes "speakers" a tenth
// of a second into the stop: as the stop begins, it makes the file `playing` where a program plays on any output.
std::string endingInAMutedStop(const std::filesystem::path& playing);

} // namespace orvane::test
