#pragma once

#include "base/ScopeExit.h"
#include "platform/files/Files.h"
#include "platform/process/ChildProcess.h"
#include "support/platform/TestAudio.h"

#include <memory>

namespace orvane::test {

// A PulseAudio server of the test's own, which this process and its children use for as long as it lives. Its
// default output is "speakers", and its default input the microphone "mic", which hears the sink "room".
// It runs in real time, and a busy machine may put pauses into the sound: measure with Sound::secondsOf().
class PrivateSoundServer {
public:
    static constexpr auto microphone = "mic";

    // Returns when the server answers.
    PrivateSoundServer();
    // Where the test has failed, says whether the server still runs, and what it logged.
    ~PrivateSoundServer();

    // Kills the server, and starts it afresh.
    void stop();
    void start();
    // Keeps the server from answering anyone, as a busy machine can, until the result goes.
    ScopeExit hold() const;
    pid_t processID() const { return server_->id(); }

    // Each starts a program that plays `sound` once. Dropping the result ends it early; wait() waits for its end.
    [[nodiscard]] std::unique_ptr<ChildProcess> playIntoMicrophone(const Sound& sound);
    [[nodiscard]] std::unique_ptr<ChildProcess> playAsApplication(const Sound& sound, const std::string& name);

    // Records the speakers from now on, in mono at 48,000 Hz, forgetting what was recorded before.
    void listen();
    // What they have played since then, up to this call.
    Sound heard();

    // A microphone that is plugged in hears the room too, and the desktop calls it `name`.
    void plugMicrophone(const std::string& name);
    // Unplugs all of them.
    void unplugMicrophone();

    // Takes away the output `sink`, as when a device is removed: the server moves what played there to another.
    void removeOutput(const std::string& sink);

    // Whether a program's stream records the source `source`, as "mic".
    bool isRecorded(const std::string& source) const;

    // Runs pactl, and gives its output. Throws when it fails.
    std::string control(std::vector<std::string> arguments) const;

private:
    std::string account() const;
    std::unique_ptr<ChildProcess> play(const Sound& sound, const std::string& sink, const std::string& name);
    void waitForRecording(double seconds) const;

    const TemporaryFolder folder_{"sound-"};
    ScopeExit restoreEnvironment_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> recorder_;
    int soundsPlayed_ = 0;
};

} // namespace orvane::test
