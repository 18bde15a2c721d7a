// What the program holds at a year of meetings: the real program, launched on a library of 2,400 half-hour transcribed
// recordings (1,200 hours) and on one of 300 (150 hours), each beside the store that a run before it published. For
// each: the time from the launch until the window is usable (its list read, "library ready") and until "agent share
// ready", each held against the same beside 300 recordings, the program's resident memory at rest after it, its most
// through a build of the store whole (the store file removed, so that every transcript is decoded again) and at rest
// after that, and how long that build kept agents waiting. The memory beside 2,400 recordings is held against the same
// beside 300, and so is what the build takes beyond the memory at rest. Run it beside a busy machine too (`busy 3
// scripts/bench sharememory`).
//
//     bench_sharememory [--live] [--home DIR]
//
// With --home the libraries are built there once and kept, so that a run again only relaunches on them. With --live
// every recording also has a live transcript of as many final sentences, as a finished live run leaves it.

#include "agent_share/SharedDirectory.h"
#include "agent_share/store/AgentShareReader.h"
#include "base/Json.h"
#include "base/Numbers.h"
#include "base/Text.h"
#include "local/library/LocalLibrary.h"
#include "local/sharing/AgentShareSync.h"
#include "platform/database/DatabaseQueue.h"
#include "platform/files/Files.h"
#include "platform/process/ChildProcess.h"
#include "support/Bench.h"
#include "support/local/TranscribedLibrary.h"

#include <fmt/format.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

using namespace orvane;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

const Path programs = std::filesystem::read_symlink("/proc/self/exe").parent_path();

constexpr int smallerRecordings = 300;
constexpr int largerRecordings = 2400;
// What the program may hold beside eight times the library, as a multiple of what it holds beside the smaller one.
constexpr double growthRatio = 1.5;
// How much later the window may be usable beside eight times the library: what it reads of each recording to list it
// is a small part of the launch.
constexpr double usableRatio = 3;
// How long the program is left alone before its memory at rest is read.
constexpr auto restFor = 15s;

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds patience = 900s) {
    const auto end = Steady::now() + patience;
    while (!condition()) {
        if (Steady::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

double secondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

struct Library {
    Path home;
    Path shared;
};

// Built once for a home, with the store that a run of its own published.
Library prepared(const Path& home, int count, bool live) {
    const Library made{home, home / ".local/share" / sharedDirectory()->filename()};
    const auto built = home / "built";
    if (std::filesystem::exists(built))
        return made;
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    std::cerr << fmt::format("Building a library of {} transcribed recordings in {}\n", count, home.native());
    const Path sound = home / "sound.flac";
    bench::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=r=8000:d=2", sound});
    auto library = std::make_shared<LocalLibrary>(home / "data/Orvane");
    const auto filled = test::fillTranscribed(*library, sound, count);
    if (live)
        test::addLiveTranscripts(*library, filled.recordings);
    AgentShareSync(library, made.shared).rebuild();
    replaceFile(built, "");
    return made;
}

// The program's resident memory, read every 100 ms: the most since the last call, and the last read.
class Memory {
public:
    explicit Memory(pid_t program)
        : sampler_([this, status = fmt::format("/proc/{}/status", program)](const std::stop_token& stop) {
              for (; !stop.stop_requested(); std::this_thread::sleep_for(100ms)) {
                  const auto read = outcomeOf([&] {
                      const auto words = text::splitWords(readFile(status));
                      return parseNumber<double>(*std::next(std::ranges::find(words, "VmRSS:"))).value() / 1024;
                  });
                  if (!read)
                      continue;
                  last_ = *read;
                  most_ = std::max(most_.load(), *read);
              }
          }) {}

    double mostSinceLast() { return most_.exchange(last_); }
    double last() const { return last_; }

private:
    std::atomic<double> most_ = 0, last_ = 0;
    std::jthread sampler_;
};

struct Figures {
    double usableSeconds = 0;
    double launchSeconds = 0;
    double atRest = 0;
    double throughBuild = 0;
    double afterBuild = 0;
    double buildSeconds = 0;
};

Figures measure(const Library& library) {
    const Path log = library.home / "orvane.log";
    std::filesystem::remove(log);
    const std::map<std::string, std::optional<std::string>> environment{
        {"HOME", library.home.native()},
        {"XDG_DATA_HOME", (library.home / "data").native()},
        {"XDG_CONFIG_HOME", (library.home / "config").native()},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
    Figures figures;
    const auto launched = Steady::now();
    ChildProcess program({(programs / "orvane").native()}, {.environment = environment, .errorFile = log});
    Memory memory(program.id());
    if (!waitFor([&] { return readFile(log).contains("library ready"); }))
        throw std::runtime_error("the program never opened its library: " + readFile(log));
    figures.usableSeconds = secondsSince(launched);
    if (!waitFor([&] { return readFile(log).contains("agent share ready"); }))
        throw std::runtime_error("the program never published: " + readFile(log));
    figures.launchSeconds = secondsSince(launched);
    std::this_thread::sleep_for(restFor);
    figures.atRest = memory.last();
    memory.mostSinceLast();

    const auto store = library.shared / AgentShareFormat::databaseName;
    const auto removed = Steady::now();
    std::filesystem::remove(store);
    const auto ready = [&] {
        return AgentShareReader(library.shared).status().state == AgentShareStatus::State::ready;
    };
    if (!waitFor(ready))
        throw std::runtime_error("the store was never built again: " + readFile(log));
    figures.buildSeconds = secondsSince(removed);
    figures.throughBuild = memory.mostSinceLast();
    std::this_thread::sleep_for(restFor);
    figures.afterBuild = memory.last();
    figures.throughBuild = std::max(figures.throughBuild, memory.mostSinceLast());
    program.signal(SIGTERM);
    program.wait();
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const bool live = std::erase(arguments, "--live") > 0;
    std::optional<TemporaryFolder> temporary;
    const Path home =
        arguments.size() == 2 && arguments[0] == "--home" ? Path(arguments[1]) : temporary.emplace().path();
    std::map<int, Figures> measured;
    for (const int count : {smallerRecordings, largerRecordings}) {
        const auto library = prepared(home / fmt::format("{}{}", count, live ? "-live" : ""), count, live);
        measured[count] = measure(library);
        const auto& figures = measured[count];
        fmt::print(
            "{} transcribed recordings ({} hours{}): the window usable {:.2f} s and agent share ready {:.2f} s "
            "after the launch; {:.0f} MB at rest, {:.0f} MB at most through a whole build of {:.1f} s, {:.0f} MB "
            "at rest after it\n",
            count, count / 2, live ? ", each with a live transcript" : "", figures.usableSeconds, figures.launchSeconds,
            figures.atRest, figures.throughBuild, figures.buildSeconds, figures.afterBuild);
    }
    const auto& smaller = measured[smallerRecordings];
    const auto& larger = measured[largerRecordings];
    bench::reportRatio("The window usable after the launch, 2,400 recordings / 300", larger.usableSeconds,
                       smaller.usableSeconds, usableRatio);
    fmt::print("\"agent share ready\" after the launch, 2,400 recordings / 300: {:.2f}\n",
               larger.launchSeconds / smaller.launchSeconds);
    const auto reportGrowth = [](std::string_view what, double largerMegabytes, double smallerMegabytes) {
        fmt::print("{}: {:.0f} MB beside 2,400 recordings, {:.0f} MB beside 300\n", what, largerMegabytes,
                   smallerMegabytes);
        bench::reportLimit(fmt::format("{}, 2,400 / 300", what), largerMegabytes / smallerMegabytes, growthRatio,
                           "times");
    };
    reportGrowth("Memory at rest", larger.atRest, smaller.atRest);
    reportGrowth("Memory through a whole build", larger.throughBuild, smaller.throughBuild);
    reportGrowth("Memory at rest after it", larger.afterBuild, smaller.afterBuild);
    // What the build itself takes, whatever the program holds besides.
    reportGrowth("Memory that a whole build takes beyond that at rest", larger.throughBuild - larger.atRest,
                 smaller.throughBuild - smaller.atRest);
    fmt::print("Memory at rest after the build beyond that before it: {:.0f} MB beside 2,400 recordings, {:.0f} MB "
               "beside 300\n",
               larger.afterBuild - larger.atRest, smaller.afterBuild - smaller.atRest);
}
