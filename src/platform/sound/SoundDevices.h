#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/sound/SoundServer.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct pa_sink_input_info;

// What a sound server has to record. Each call waits for the server's answer, and fails with Error<SoundError>.
namespace orvane {

// A source that is not the monitor of an output.
struct Microphone {
    std::string id;
    // As the desktop shows it.
    std::string name;
    // The device's own, brought down to two channels and an ordinary rate.
    AudioFormat format;
    // The server's numbers for the channels of `format`.
    std::vector<int> channelPositions;
};

// The one with the `preferred` id, else the default, else any.
std::optional<Microphone> findMicrophone(const SoundServer& server, const std::optional<std::string>& preferred = {});

// A program that plays sound. Its processes and its runs all count as the same one.
struct SoundApplication {
    std::string name;
    std::string program;

    auto operator<=>(const SoundApplication&) const = default;
};

// One stream of sound that a program plays.
struct Playback {
    std::uint32_t index = 0;
    SoundApplication application;
    bool paused = false;
    // The output that it plays on, where that is known.
    std::optional<std::uint32_t> output;
};

// Those of all programs but this one.
std::vector<Playback> playbacks(const SoundServer& server);

// An output, with the source that hears all that is played on it.
struct Output {
    std::uint32_t index = 0;
    std::string monitor;
    // This program plays on it, or a relay that may play this program's sound again: its monitor hears that too.
    bool playsOurs = false;
    // What its monitor hears of what its programs play, in each of two channels: the output's volume, which is
    // applied before the monitor where the server applies it itself. None while it is muted or next to it, when the
    // monitor hears nothing of them.
    std::optional<std::array<float, 2>> monitorGain;
};

// All of them.
std::vector<Output> outputs(const SoundServer& server);
// The server's account of one, unless playbacks() leaves it out. For a callback.
std::optional<Playback> playbackOf(const SoundServer& server, const pa_sink_input_info& input);

} // namespace orvane
