#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/sound/SoundServer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct pa_operation;
struct pa_sink_info;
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
    // When the server last told that it changed, where it has, and the time that its news may be of.
    std::optional<SoundServer::OutputChange> changedAt;
    // What the monitor heard after each recent change, as the server answered when it told of it.
    std::vector<SoundServer::OutputNews> news;
};

// What the monitor of `sink` hears of what is played there.
MonitorGain monitorGainOf(const pa_sink_info& sink);

// All of them.
std::vector<Output> outputs(const SoundServer& server);

// The modules that record the monitor of an output, as a loopback from one does: what such a module plays is that
// output's sound again, a relay. Gathered on the server's thread from its two answers, which fill it as they come.
struct MonitorReaders {
    // Each module's stream that records, and the source it records.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> recorded;
    std::vector<std::uint32_t> monitors;
    int unanswered = 2;
    // Called on the server's thread once both answers have come.
    std::function<void()> answered;

    bool reads(std::uint32_t module) const;
};
// Asks for both; the operations are the caller's.
std::array<pa_operation*, 2> askMonitorReaders(const SoundServer& server, const SoundServer::Lock& lock,
                                               MonitorReaders& readers);
// A module's own playback, not a program's: it may play an output's sound again, which only the modules that read
// the monitors tell.
bool isModulePlayback(const pa_sink_input_info& input);
// The server's account of one, unless playbacks() leaves it out. For a callback: a module's playback needs the
// `readers` of that moment.
std::optional<Playback> playbackOf(const SoundServer& server, const pa_sink_input_info& input,
                                   const MonitorReaders& readers = {});

} // namespace orvane
