/*
 * Runs a PulseAudio server in a temporary folder and points this process and the programs it
 * starts at it through PULSE_SERVER. start() launches it with its devices as modules and waits for
 * an answer. Sounds go in as WAV files that paplay plays into a sink; listen() has parec write
 * what the speakers play to a file, which heard() reads back. Changes to devices go through
 * control(), which runs pactl.
 */
#include "support/platform/PrivateSoundServer.h"

#include "platform/files/Places.h"
#include "support/base/Testing.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace orvane::test {

namespace {

constexpr auto serverVariable = "PULSE_SERVER";
constexpr AudioFormat recordedFormat{48000, 1};

} // namespace

// Members are destroyed in reverse order, so the variable is restored after the server has ended
// and before the folder goes. Where it was unset, it is left naming a socket that does not exist,
// so later clients do not find the desktop's server.
PrivateSoundServer::PrivateSoundServer()
    : restoreEnvironment_([previous = places::environment(serverVariable).value_or("unix:/nonexistent")] {
          setenv(serverVariable, previous.c_str(), 1);
      }) {
    setenv(serverVariable, ("unix:" + (folder_ / "socket").native()).c_str(), 1);
    start();
}

PrivateSoundServer::~PrivateSoundServer() {
    // What a client is told of a server that has gone, "Connection refused", says neither how nor when.
    if (testing::Test::HasFailure() && server_)
        std::fprintf(stderr, "%s\n", account().c_str());
}

std::string PrivateSoundServer::account() const {
    std::string account = fmt::format("The sound server, process {}, ", server_->id());
    // A status over 128 stands for a signal: 137 is 128 + 9, told as SIGKILL.
    if (const auto status = server_->exitStatus(); !status)
        account += "runs";
    else if (*status > 128)
        account += fmt::format("was ended by SIG{}", sigabbrev_np(*status - 128));
    else
        account += fmt::format("ended with status {}", *status);
    const auto address = "unix:" + (folder_ / "socket").native();
    if (!exists(folder_ / "socket"))
        account += "; its socket is gone";
    if (const auto used = places::environment(serverVariable); used != address)
        account += fmt::format("; {} is {}", serverVariable, used.value_or("unset"));
    return account + ". Its log:\n" + readFile(folder_ / "log");
}

void PrivateSoundServer::start() {
    stop();
    const auto socket = folder_ / "socket";
    const std::vector<std::string> modules{
        "module-null-sink sink_name=speakers rate=48000 norewinds=1",
        "module-null-sink sink_name=room rate=48000 channels=1 norewinds=1",
        fmt::format("module-remap-source master=room.monitor source_name={}", microphone),
        // Last, so that a server that answers has its devices.
        "module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0 socket=" + socket.native()};
    // It shares memory with its clients, as a desktop's server does.
    std::vector<std::string> command{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no"};
    for (const auto& module : modules)
        command.push_back("--load=" + module);

    const auto own = folder_.path().native();
    server_ = std::make_unique<ChildProcess>(
        command, ProcessOptions{.environment = {{"HOME", own}, {"PULSE_RUNTIME_PATH", own}, {"PULSE_STATE_PATH", own}},
                                .errorFile = folder_ / "log",
                                // Tests stop it.
                                .ownProcessGroup = true});
    // No pactl runs before there is a socket to connect to. The probe itself makes the speakers
    // the default output.
    const auto answers = [&] {
        return exists(socket) && outcomeOf([&] { return control({"set-default-sink", "speakers"}); });
    };
    // The wait also ends when the server exits, so a failed start is told at once with the log,
    // not after the whole wait.
    if (!waitUntil([&] { return server_->exitStatus() || answers(); }) || server_->exitStatus())
        throw std::runtime_error("pulseaudio did not start: " + readFile(folder_ / "log"));
    control({"set-default-source", microphone});
}

void PrivateSoundServer::stop() {
    // The recorder is a client, so it goes before the server. A socket file left by a killed
    // server would look to start() like the new one's.
    recorder_.reset();
    server_.reset();
    remove(folder_ / "socket");
}

ScopeExit PrivateSoundServer::hold() const {
    server_->signal(SIGSTOP);
    // Holds a plain pointer to this very process, so the result has to go before stop() or start()
    // replaces it.
    return ScopeExit([server = server_.get()] { server->signal(SIGCONT); });
}

std::unique_ptr<ChildProcess> PrivateSoundServer::playIntoMicrophone(const Sound& sound) {
    return play(sound, "room", "room");
}

std::unique_ptr<ChildProcess> PrivateSoundServer::playAsApplication(const Sound& sound, const std::string& name) {
    return play(sound, "speakers", name);
}

std::unique_ptr<ChildProcess> PrivateSoundServer::play(const Sound& sound, const std::string& sink,
                                                       const std::string& name) {
    const auto file = writeSound(folder_ / fmt::format("{}.wav", ++soundsPlayed_), sound);
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"paplay", "--device=" + sink, "--client-name=" + name, file});
}

void PrivateSoundServer::plugMicrophone(const std::string& name) {
    control({"load-module", "module-remap-source", "master=room.monitor", "source_name=" + name,
             "source_properties=device.description=" + name});
}

void PrivateSoundServer::unplugMicrophone() {
    // Given a name, pactl unloads every module of that kind, so "mic" from start() goes too.
    control({"unload-module", "module-remap-source"});
}

void PrivateSoundServer::removeOutput(const std::string& sink) {
    // Each line has an index, a module name and its arguments, split by tabs. The space after the
    // sink's name keeps "room" from matching "room2", and needs sink_name to come first with
    // another argument after it.
    std::istringstream modules(control({"list", "short", "modules"}));
    for (std::string line; std::getline(modules, line);)
        if (line.contains("module-null-sink\tsink_name=" + sink + " "))
            return void(control({"unload-module", line.substr(0, line.find('\t'))}));
    throw std::runtime_error("no output " + sink);
}

void PrivateSoundServer::listen() {
    recorder_.reset();
    const auto file = folder_ / "speakers.raw";
    // Makes or empties the file before parec starts, so that waitForRecording() can take its size
    // at once and counts nothing old.
    FileDescriptor::open(file, O_WRONLY | O_CREAT | O_TRUNC);
    recorder_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"parec", "--device=speakers.monitor", "--raw", "--format=float32ne",
                                 "--latency-msec=20", fmt::format("--rate={}", recordedFormat.sampleRate),
                                 fmt::format("--channels={}", recordedFormat.channels), file});
    waitForRecording(0);
}

Sound PrivateSoundServer::heard() {
    // The recording trails the speakers: 0.3 s more, which is 0.3 × 48,000 × 4 = 57,600 bytes,
    // must arrive before what was played up to the call counts as written.
    constexpr double recorderLag = 0.3;
    waitForRecording(recorderLag);
    const auto bytes = readFile(folder_ / "speakers.raw");
    // A sample still being written is left out: 10 bytes give 2 floats, and 8 bytes are copied.
    Sound sound{recordedFormat, std::vector<float>(bytes.size() / sizeof(float))};
    std::memcpy(sound.samples.data(), bytes.data(), sound.samples.size() * sizeof(float));
    return sound;
}

void PrivateSoundServer::waitForRecording(double seconds) const {
    const auto recorded = [this] {
        return static_cast<double>(file_size(folder_ / "speakers.raw")) / sizeof(float) / recordedFormat.sampleRate;
    };
    // The target is set once, from the size at the call. With 0 seconds, the first new bytes reach
    // it.
    if (const auto target = recorded() + seconds; !waitUntil([&] { return recorded() > target; }))
        throw std::runtime_error("the speakers are not being recorded");
}

std::string PrivateSoundServer::control(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "pactl");
    ChildProcess program(arguments, {.pipeOutput = true, .errorFile = folder_ / "pactl.log"});
    // Read to the end before waiting: a program whose pipe is full would block and never exit.
    auto output = program.readOutput();
    if (program.wait() != 0)
        throw std::runtime_error("pactl failed: " + readFile(folder_ / "pactl.log"));
    return output;
}

bool PrivateSoundServer::isRecorded(const std::string& source) const {
    // Lines of tab-separated fields: a source's index and name; a recording stream's index, its source's index and its
    // client, which a module's own stream, as the microphone's on the room, lacks.
    const auto fields = [](const std::string& line) {
        std::vector<std::string> result;
        std::istringstream stream(line);
        for (std::string field; std::getline(stream, field, '\t');)
            result.push_back(field);
        return result;
    };
    std::optional<std::string> index;
    std::istringstream sources(control({"list", "short", "sources"}));
    for (std::string line; std::getline(sources, line);)
        if (const auto each = fields(line); each.size() > 1 && each[1] == source)
            index = each[0];
    // Without such a source there is no index, and the answer is false. With "mic" at index 2, the
    // fields 5, 2, 9 count, while 5, 2, - do not.
    std::istringstream outputs(control({"list", "short", "source-outputs"}));
    for (std::string line; std::getline(outputs, line);)
        if (const auto each = fields(line); index && each.size() > 2 && each[1] == *index && each[2] != "-")
            return true;
    return false;
}

} // namespace orvane::test
