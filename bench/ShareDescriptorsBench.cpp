// What the program holds open while agents read through take-backs in a row beside 300 transcribed hours: the real
// program, relaunched on the library, on an X server of its own, and four official clients that read for the whole
// run, two of them on one connection each and two on a new connection after every few calls. Through the window,
// as the user does: 跟随默认设置 on a recording that was not shared, 不共享 on it 12 s later, then 不共享 on two
// more and a project made private, each while the one before may still be publishing; then 不共享 on two more while a
// writer of our own holds the store for 20 s, as a publication that takes long does. The program's open descriptors
// are counted every 100 ms throughout: all of them, and those of the shared directory. It reports the most of each,
// the publications that reached agents and what the program logged of the others, every read refused of what
// stays shared, and every read served of what had been taken back once it was refused.
//
//     bench_sharedescriptors [--recordings N] [--home DIR] [--stop-reader SECONDS]
//
// With --stop-reader, the orvane-mcp of one of the clients that read on one connection is stopped inside a read before
// the first change, as a terminal suspended by Ctrl+Z stops it, and goes on SECONDS later: the run then also reports
// how long each change waited before agents could read a generation after it, and the largest that the store's log
// grew to.
//
// N is 600 by default (300 hours). With --home the library is built there once and kept, so that a run again
// relaunches on it: the take-backs' recordings are put back first. Run it beside a busy machine too
// (`busy 3 scripts/bench sharedescriptors`).

#include "agent_share/SharedDirectory.h"
#include "agent_share/store/AgentShareReader.h"
#include "base/Json.h"
#include "base/Text.h"
#include "local/library/LocalLibrary.h"
#include "local/sharing/AgentShareLibrary.h"
#include "local/sharing/AgentShareSync.h"
#include "platform/database/SQLiteDatabase.h"
#include "platform/files/Files.h"
#include "platform/process/ChildProcess.h"
#include "support/Bench.h"
#include "support/local/TranscribedLibrary.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

const Path programs = std::filesystem::read_symlink("/proc/self/exe").parent_path();

// The recordings and the project that the run takes back, by their number in the library, and one that stays.
constexpr int followed = 1, unshared = 2, unsharedLast = 4, keptShared = 0, privateProject = 3;
// Taken back while a writer of our own holds the store, as a publication that takes long would.
constexpr int whileHeld[] = {5, 6};
constexpr auto heldFor = 20s;

struct Options {
    int recordings = 600;
    std::optional<Path> home;
    std::chrono::seconds stopReader{0};
};

Options optionsOf(int argc, char** argv) {
    Options options;
    for (int index = 1; index + 1 < argc; index += 2) {
        const std::string_view name = argv[index];
        if (name == "--recordings")
            options.recordings = std::stoi(argv[index + 1]);
        else if (name == "--home")
            options.home = Path(argv[index + 1]);
        else if (name == "--stop-reader")
            options.stopReader = std::chrono::seconds(std::stoi(argv[index + 1]));
        else
            throw std::runtime_error(fmt::format("unknown option {}", name));
    }
    return options;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds patience = 120s) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// --- The library

struct Library {
    Path home;
    Path folder;
    Path shared;
    std::vector<Uuid> recordings;
    std::vector<Uuid> projects;
};

// Built once for a home; put back as it was before the take-backs of a run, and published.
Library prepared(const Path& home, int count) {
    Library made{home, home / "data/Orvane", home / ".local/share" / sharedDirectory()->filename()};
    const auto ids = home / "recordings.json";
    auto library = std::make_shared<LocalLibrary>(made.folder);
    if (!std::filesystem::exists(ids)) {
        std::cerr << fmt::format("Building a library of {} transcribed recordings in {}\n", count, home.native());
        const Path sound = home / "sound.flac";
        bench::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=r=8000:d=2", sound});
        const auto filled = test::fillTranscribed(*library, sound, count);
        Json saved{{"recordings", Json::array()}, {"projects", Json::array()}};
        for (const auto& id : filled.recordings)
            saved["recordings"].push_back(id.string());
        for (const auto& id : filled.projects)
            saved["projects"].push_back(id.string());
        replaceFile(ids, writeJson(saved));
    }
    const Json saved = parseJson(readFile(ids));
    for (const auto& id : saved["recordings"])
        made.recordings.push_back(Uuid::parse(id.get<std::string>()).value());
    for (const auto& id : saved["projects"])
        made.projects.push_back(Uuid::parse(id.get<std::string>()).value());
    const AgentShareLibrary sharing(*library);
    sharing.setChoice(made.recordings[followed], AgentShareChoice::denied);
    for (const int number : {unshared, unsharedLast, whileHeld[0], whileHeld[1]})
        sharing.setChoice(made.recordings[number], AgentShareChoice::followProject);
    sharing.setProjectShared(made.projects[privateProject], std::nullopt);
    AgentShareSync(library, made.shared).rebuild();
    return made;
}

// --- The screen, the bus that a screen reader listens on, and the program

class Screen {
public:
    Screen()
        : server_({"Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1400x900x24"},
                  {.pipeOutput = true, .errorFile = "/dev/null"}),
          display_(":" + std::string(text::trim(server_.readOutput()))) {
        std::filesystem::create_directory(folder_ / "services");
        replaceFile(folder_ / "services/org.a11y.Bus.service",
                    "[D-BUS Service]\nName=org.a11y.Bus\nExec=/usr/libexec/at-spi-bus-launcher\n");
        replaceFile(
            folder_ / "bus.conf",
            fmt::format("<busconfig><type>session</type><listen>unix:path={}</listen><servicedir>{}</servicedir>"
                        "<policy context='default'><allow send_destination='*'/><allow receive_sender='*'/>"
                        "<allow own='*'/></policy></busconfig>",
                        (folder_ / "bus").native(), (folder_ / "services").native()));
        bus_.emplace(std::vector<std::string>{"dbus-daemon", "--nofork", "--print-address",
                                              "--config-file=" + (folder_ / "bus.conf").native()},
                     ProcessOptions{.environment = {{"DISPLAY", std::nullopt}},
                                    .pipeOutput = true,
                                    .errorFile = folder_ / "bus.log"});
        char listening[512];
        if (bus_->output().readSome(listening) == 0)
            throw std::runtime_error("the session bus did not start");
    }
    ~Screen() {
        bus_->signal(SIGTERM);
        bus_->wait();
        server_.signal(SIGTERM);
        server_.wait();
    }

    std::map<std::string, std::optional<std::string>> environment() const {
        return {{"DISPLAY", display_},
                {"QT_QPA_PLATFORM", "xcb"},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_ / "bus").native()},
                {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                {"QT_ACCESSIBILITY", "1"}};
    }

    void keys(const std::vector<std::string>& keys) const {
        std::vector<std::string> arguments{"xdotool"};
        for (const auto& key : keys)
            arguments.insert(arguments.end(), {"key", key, "sleep", "0.12"});
        ChildProcess(arguments, {.environment = {{"DISPLAY", display_}}, .errorFile = "/dev/null"}).wait();
    }

    void click(int x, int y) const {
        ChildProcess({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1", "sleep", "0.3"},
                     {.environment = {{"DISPLAY", display_}}, .errorFile = "/dev/null"})
            .wait();
    }

    // What a screen reader is told of the program: the lines of the project's reader of the bus.
    std::string read(const ChildProcess& program, std::vector<std::string> query) const {
        query.insert(query.begin(), {"/usr/bin/python3", ORVANE_SOURCE_DIR "/tests/support/ui/accessible_tree.py",
                                     std::to_string(program.id())});
        auto environment = this->environment();
        environment["DISPLAY"] = std::nullopt;
        environment["LC_ALL"] = "C.UTF-8";
        ChildProcess reader(query,
                            {.environment = environment, .pipeOutput = true, .errorFile = folder_ / "reader.log"});
        auto lines = reader.readOutput();
        if (const int status = reader.wait(); status != 0 && status != 2)
            throw std::runtime_error(fmt::format("the reader of the accessibility bus failed with {}: {}", status,
                                                 readFile(folder_ / "reader.log")));
        return lines;
    }

private:
    const TemporaryFolder folder_;
    ChildProcess server_;
    const std::string display_;
    std::optional<ChildProcess> bus_;
};

// --- What is counted while the program runs

class Descriptors {
public:
    Descriptors(pid_t program, Path shared)
        : sampler_([this, program, shared = std::move(shared)](const std::stop_token& stop) {
              for (; !stop.stop_requested(); std::this_thread::sleep_for(100ms)) {
                  int all = 0, ofShared = 0;
                  std::error_code ignored;
                  for (const auto& entry :
                       std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", program), ignored)) {
                      ++all;
                      ofShared += std::filesystem::read_symlink(entry.path(), ignored) == shared;
                  }
                  const std::scoped_lock lock(mutex_);
                  ++samples_;
                  phaseAll_ = std::max(phaseAll_, all);
                  phaseShared_ = std::max(phaseShared_, ofShared);
                  mostAll_ = std::max(mostAll_, all);
                  mostShared_ = std::max(mostShared_, ofShared);
              }
          }) {}

    // The most of each since the last call, and since the start.
    std::pair<int, int> phase() {
        const std::scoped_lock lock(mutex_);
        return {std::exchange(phaseAll_, 0), std::exchange(phaseShared_, 0)};
    }
    std::tuple<int, int, int> most() {
        const std::scoped_lock lock(mutex_);
        return {mostAll_, mostShared_, samples_};
    }

private:
    std::mutex mutex_;
    int samples_ = 0, phaseAll_ = 0, phaseShared_ = 0, mostAll_ = 0, mostShared_ = 0;
    std::jthread sampler_;
};

// The wall clock of the clients' changes, in milliseconds.
std::int64_t wallNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Each generation of the store that agents could read, as orvane-mcp would find it, with when it was first seen.
class Generations {
public:
    explicit Generations(Path shared)
        : watcher_([this, shared = std::move(shared)](const std::stop_token& stop) {
              for (; !stop.stop_requested(); std::this_thread::sleep_for(50ms)) {
                  const auto status = outcomeOf([&] { return AgentShareReader(shared).status(); });
                  if (!status || status->state != AgentShareStatus::State::ready)
                      continue;
                  const std::scoped_lock lock(mutex_);
                  if (seen_.empty() || seen_.back().first != status->generation) {
                      seen_.emplace_back(status->generation, std::chrono::steady_clock::now());
                      wall_.push_back(wallNow());
                  }
              }
          }) {}

    std::vector<std::pair<std::int64_t, std::chrono::steady_clock::time_point>> seen() {
        const std::scoped_lock lock(mutex_);
        return seen_;
    }
    // How long after `chosen`, on the clients' clock, a new generation was first seen; none where none was.
    std::optional<double> secondsUntilOneAfter(std::int64_t chosen) {
        const std::scoped_lock lock(mutex_);
        const auto next = std::ranges::find_if(wall_, [&](std::int64_t at) { return at > chosen; });
        if (next == wall_.end())
            return std::nullopt;
        return double(*next - chosen) / 1e3;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::int64_t, std::chrono::steady_clock::time_point>> seen_;
    // When each was seen, on the clients' clock.
    std::vector<std::int64_t> wall_;
    std::jthread watcher_;
};

// The largest that the store's log grew to, sampled every 100 ms.
class LogSize {
public:
    explicit LogSize(const Path& shared)
        : sampler_([this, log = shared /
                                (std::string(AgentShareFormat::databaseName) + "-wal")](const std::stop_token& stop) {
              for (; !stop.stop_requested(); std::this_thread::sleep_for(100ms)) {
                  std::error_code missing;
                  const auto bytes = std::filesystem::file_size(log, missing);
                  if (!missing)
                      largest_ = std::max<std::uintmax_t>(largest_, bytes);
              }
          }) {}

    std::uintmax_t largest() const { return largest_; }

private:
    std::atomic<std::uintmax_t> largest_ = 0;
    std::jthread sampler_;
};

// --- The clients

// An official client that reads until the run ends, on one connection or on a new one after every few calls. A client
// whose server may be stopped for a while gives each call `patience`.
class Client {
public:
    Client(const Path& stopFile, const Json& calls, bool oneConnection, std::chrono::seconds patience = {})
        : process_({"node", ORVANE_SOURCE_DIR "/tests/agent_share/client.mjs", (programs / "orvane-mcp").native(),
                    Path(getenv("HOME")).native(), writeJson(calls),
                    writeJson(Json{{"stopFile", stopFile.native()},
                                   {"perConnection", oneConnection ? 0 : 20},
                                   {"patience", std::chrono::milliseconds(patience).count()}})},
                   {.pipeOutput = true, .errorFile = stopFile.parent_path() / fmt::format("client-{}.log", ++count_)}),
          reader_([this] { output_ = process_.readOutput(); }) {}

    pid_t id() const { return process_.id(); }

    // Once the stop file is there.
    Json seen() {
        reader_.join();
        if (process_.wait() != 0)
            throw std::runtime_error("an official client failed: " + output_);
        return parseJson(output_);
    }

private:
    static inline int count_ = 0;
    ChildProcess process_;
    std::string output_;
    std::thread reader_;
};

// The processes whose parent is `parent` and that run `program`.
std::vector<pid_t> childrenRunning(pid_t parent, const Path& program) {
    std::vector<pid_t> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const auto pid = outcomeOf([&] { return std::stoi(entry.path().filename()); });
        if (!pid)
            continue;
        std::error_code gone;
        if (std::filesystem::read_symlink(entry.path() / "exe", gone) != program || gone)
            continue;
        const auto stat = outcomeOf([&] { return readFile(entry.path() / "stat"); }).value_or("");
        // The parent follows the name, which is in parentheses, and the state.
        const auto afterName = stat.substr(stat.rfind(')') + 2);
        const auto fields = text::split(afterName, " ");
        if (fields.size() > 1 && fields[1] == std::to_string(parent))
            found.push_back(*pid);
    }
    return found;
}

// Whether `pid` holds one of the read marks of the store's log, which a reader holds from the start of its read to its
// end: a shared lock on one of the bytes 123 to 127 of the log's index.
bool holdsARead(pid_t pid, const Path& shared) {
    struct stat index{};
    if (stat((shared / (std::string(AgentShareFormat::databaseName) + "-shm")).c_str(), &index) != 0)
        return false;
    std::istringstream locks(readFile("/proc/locks"));
    for (std::string line; std::getline(locks, line);) {
        const auto fields = text::split(line, " ");
        std::vector<std::string_view> words;
        for (const auto field : fields)
            if (!field.empty())
                words.push_back(field);
        // "1: POSIX  ADVISORY  READ 1234 08:01:5678 123 123"
        if (words.size() < 8 || words[1] != "POSIX" || words[3] != "READ" || words[4] != std::to_string(pid))
            continue;
        const auto file = text::split(words[5], ":");
        const auto start = outcomeOf([&] { return std::stoll(std::string(words[6])); }).value_or(0);
        if (file.size() == 3 && file[2] == std::to_string(index.st_ino) && start >= 123 && start <= 127)
            return true;
    }
    return false;
}

// The orvane-mcp of `client`, stopped inside a read, as its user's Ctrl+Z stops it, until `holding` has passed.
class StoppedReader {
    using Steady = std::chrono::steady_clock;

public:
    StoppedReader(const Client& client, const Path& shared, std::chrono::seconds holding) {
        const auto server = programs / "orvane-mcp";
        std::mt19937 random{std::random_device{}()};
        int tried = 0;
        for (int attempt = 0; !server_; ++attempt) {
            if (attempt > 20'000)
                throw std::runtime_error(
                    fmt::format("no orvane-mcp of the client was ever stopped inside a read, in {} "
                                "tries that found one",
                                tried));
            const auto running = childrenRunning(client.id(), server);
            if (running.empty()) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            ++tried;
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution(0, 3000)(random)));
            kill(running.front(), SIGSTOP);
            // Until the signal has landed.
            std::this_thread::sleep_for(2ms);
            if (holdsARead(running.front(), shared))
                server_ = running.front();
            else
                kill(running.front(), SIGCONT);
        }
        stoppedAt_ = Steady::now();
        resumer_ = std::jthread([this, holding](const std::stop_token& stop) {
            std::mutex mutex;
            std::unique_lock lock(mutex);
            std::condition_variable_any().wait_for(lock, stop, holding, [] { return false; });
            kill(*server_, SIGCONT);
            const std::scoped_lock resumed(mutex_);
            resumedAt_ = Steady::now();
        });
    }
    ~StoppedReader() { resumer_.request_stop(); }

    Steady::time_point stoppedAt() const { return stoppedAt_; }
    std::optional<Steady::time_point> resumedAt() const {
        const std::scoped_lock lock(mutex_);
        return resumedAt_;
    }

private:
    std::optional<pid_t> server_;
    Steady::time_point stoppedAt_;
    mutable std::mutex mutex_;
    std::optional<Steady::time_point> resumedAt_;
    std::jthread resumer_;
};

// --- The window

class Window {
public:
    Window(const Screen& screen, const ChildProcess& program) : screen_(screen), program_(program) {}

    // The name of the first shown object of that role whose name holds `text`.
    std::optional<std::string> named(const std::string& role, const std::string& text) const {
        const auto lines = screen_.read(program_, {"containing", role, text});
        if (lines.empty())
            return std::nullopt;
        const auto first = lines.substr(0, lines.find('\n'));
        return std::string(text::split(first, "\t").at(1));
    }
    // The innermost of what reports the focus: a row rather than its list.
    std::string focused() const {
        const auto lines = std::string(text::trim(screen_.read(program_, {"focused"})));
        const auto last = lines.substr(lines.rfind('\n') + 1);
        const auto fields = text::split(last, "\t");
        return fields.size() > 1 ? std::string(fields[1]) : "";
    }
    void focus(const std::string& role, const std::string& name) const {
        screen_.read(program_, {"focus", role, name});
    }

    // Selects the recording that is `fromOldest` rows above the oldest, and chooses `entry` (the number of Down presses
    // from the first) in the menu of its sharing; returns once the button says `says`, with when the menu was opened.
    std::int64_t chooseSharing(int fromOldest, const std::string& title, int entry, const std::string& says) const {
        std::optional<std::string> row;
        if (!waitFor([&] { return (row = named("list item", "，")).has_value(); }, 60s))
            throw std::runtime_error("the window lists no recording");
        // The list does not take the focus from the bus: a click on its first row gives it.
        if (!focused().contains("，"))
            screen_.click(130, 155);
        std::vector<std::string> keys{"End"};
        keys.insert(keys.end(), std::size_t(fromOldest), "Up");
        screen_.keys(keys);
        if (!focused().starts_with(title + "，"))
            throw std::runtime_error("the row of " + title + " is not selected: " + focused());
        std::optional<std::string> button;
        if (!waitFor([&] { return (button = named("push button", "Agent")).has_value(); }, 30s))
            throw std::runtime_error("the sharing of " + title + " is not shown");
        focus("push button", *button);
        keys = {"space"};
        keys.insert(keys.end(), std::size_t(entry), "Down");
        keys.push_back("Return");
        const auto chosen = wallNow();
        screen_.keys(keys);
        if (!waitFor([&] { return named("push button", says).has_value(); }, 30s))
            throw std::runtime_error(fmt::format("the sharing of {} does not say {}", title, says));
        return chosen;
    }

    // On the page Agent 接入 of the settings, as the keyboard reaches it.
    std::int64_t makeProjectPrivate(const std::string& project) const {
        screen_.keys({"ctrl+comma"});
        for (int presses = 0; focused() != "Agent 接入"; ++presses) {
            if (presses > 12)
                throw std::runtime_error("the page Agent 接入 never came");
            screen_.keys({"Down"});
        }
        const auto choice = project + "的共享设置";
        for (int presses = 0; focused() != choice; ++presses) {
            if (presses > 60)
                throw std::runtime_error("Tab never reached " + choice);
            screen_.keys({"Tab"});
        }
        // 不共享 is the last of the choices.
        const auto chosen = wallNow();
        screen_.keys({"End", "End", "Return"});
        screen_.keys({"Escape"});
        return chosen;
    }

private:
    const Screen& screen_;
    const ChildProcess& program_;
};

// --- The judgement

using Steady = std::chrono::steady_clock;

bool refused(const std::string& answer) {
    return answer != "served" && !(answer.starts_with("found ") && answer != "found 0");
}

} // namespace

int main(int argc, char** argv) {
    const auto options = optionsOf(argc, argv);
    std::optional<TemporaryFolder> temporary;
    const Path home = options.home ? *options.home : temporary.emplace().path();
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    const auto library = prepared(home, options.recordings);
    const auto storeBytes = std::filesystem::file_size(library.shared / AgentShareFormat::databaseName);

    const Screen screen;
    auto environment = screen.environment();
    environment.insert({{"XDG_DATA_HOME", (home / "data").native()}, {"XDG_CONFIG_HOME", (home / "config").native()}});
    const Path log = home / "orvane.log";
    std::filesystem::remove(log);
    const auto launched = Steady::now();
    ChildProcess program({(programs / "orvane").native()}, {.environment = environment, .errorFile = log});
    Descriptors descriptors(program.id(), library.shared);
    Generations generations(library.shared);
    if (!waitFor([&] { return readFile(log).contains("agent share ready"); }, 600s))
        throw std::runtime_error("the program never published: " + readFile(log));
    const double launchSeconds = std::chrono::duration<double>(Steady::now() - launched).count();

    // What the clients read: each recording that is taken back and one that stays, and the words of some of them.
    const auto idOf = [&](int number) { return library.recordings.at(std::size_t(number)).string(); };
    const int inPrivateProject = privateProject;
    const std::vector<int> read{keptShared,       followed,     unshared,    unsharedLast,
                                inPrivateProject, whileHeld[0], whileHeld[1]};
    auto calls = Json::array();
    std::map<std::string, int> numberOf;
    for (const int number : read) {
        const Json get{{"name", "get_recording"}, {"arguments", {{"id", idOf(number)}}}};
        const Json search{{"name", "search"}, {"arguments", {{"query", test::wordOf(number)}}}};
        for (const auto& call : {get, search}) {
            calls.push_back(call);
            numberOf[writeJson(call)] = number;
        }
    }
    const Path stopFile = home / "clients.stop";
    std::filesystem::remove(stopFile);
    std::vector<std::unique_ptr<Client>> clients;
    for (const bool oneConnection : {true, true, false, false})
        clients.push_back(
            std::make_unique<Client>(stopFile, calls, oneConnection, clients.empty() ? options.stopReader + 60s : 0s));
    const LogSize logSize(library.shared);

    std::vector<std::pair<std::string, std::pair<int, int>>> phases;
    const auto phase = [&](std::string name) { phases.emplace_back(std::move(name), descriptors.phase()); };
    // When each change was chosen in the window.
    std::vector<std::pair<std::string, Steady::time_point>> clicks;
    const auto clicked = [&](std::string name) { clicks.emplace_back(std::move(name), Steady::now()); };
    // When each recording was taken back, on the clients' clock; until then its refusals are refused reads.
    std::map<int, std::int64_t> takenBack;
    std::map<int, std::int64_t> sharedAgain;
    std::this_thread::sleep_for(10s);
    phase("agents reading, before any change");
    std::optional<StoppedReader> stopped;
    if (options.stopReader > 0s) {
        stopped.emplace(*clients.front(), library.shared, options.stopReader);
        fmt::print("The orvane-mcp of client 1 is stopped inside a read for {} s\n", options.stopReader.count());
    }

    const Window window(screen, program);
    const auto titleOf = [](int number) { return fmt::format("周会 {}", number); };
    sharedAgain[followed] = window.chooseSharing(followed, titleOf(followed), 0, "Agent 可检索");
    clicked("跟随默认设置 on 周会 1");
    std::this_thread::sleep_for(12s);
    phase("跟随默认设置, and 12 s");
    takenBack[followed] = window.chooseSharing(followed, titleOf(followed), 2, "单独排除");
    clicked("不共享 on " + titleOf(followed));
    phase("不共享 on the same");
    takenBack[unshared] = window.chooseSharing(unshared, titleOf(unshared), 2, "单独排除");
    clicked("不共享 on " + titleOf(unshared));
    phase("不共享 on another");
    takenBack[unsharedLast] = window.chooseSharing(unsharedLast, titleOf(unsharedLast), 2, "单独排除");
    clicked("不共享 on " + titleOf(unsharedLast));
    phase("不共享 on a third");
    takenBack[inPrivateProject] = window.makeProjectPrivate(fmt::format("项目 {}", privateProject));
    clicked(fmt::format("项目 {} made private", privateProject));
    phase("a project made private");

    // Until the last take-back is in the store file itself, and agents have read on for a while after it.
    const auto withdrawal = library.shared / AgentShareFormat::withdrawalName;
    const auto settledAt = Steady::now();
    // Beside a stopped reader, only once it has gone on.
    const auto settling = 300s + (stopped ? options.stopReader : 0s);
    const bool settled = waitFor([&] { return !std::filesystem::exists(withdrawal); }, settling);
    const double settleSeconds = std::chrono::duration<double>(Steady::now() - settledAt).count();
    std::this_thread::sleep_for(10s);
    phase("until published, and 10 s");
    {
        SQLiteDatabase writer(library.shared / AgentShareFormat::databaseName, SQLiteDatabase::Access::readWrite);
        writer.execute("BEGIN IMMEDIATE");
        for (const int number : whileHeld) {
            takenBack[number] = window.chooseSharing(number, titleOf(number), 2, "单独排除");
            clicked("不共享 on " + titleOf(number) + ", the store held");
        }
        std::this_thread::sleep_for(heldFor);
        phase(fmt::format("two more 不共享 while a writer of ours holds the store for {} s", heldFor.count()));
        writer.execute("COMMIT");
        clicked("the store let go");
    }
    const bool settledAfterHold = waitFor([&] { return !std::filesystem::exists(withdrawal); }, settling);
    std::this_thread::sleep_for(10s);
    phase("the store let go, until those were published, and 10 s");
    if (stopped && !stopped->resumedAt())
        fmt::print("The run waits for the stopped reader to go on\n");
    while (stopped && !stopped->resumedAt())
        std::this_thread::sleep_for(100ms);
    replaceFile(stopFile, "");
    std::vector<Json> seen;
    for (const auto& client : clients)
        seen.push_back(client->seen());
    replaceFile(home / "clients.json", writeJson(Json(seen)));
    const auto [mostAll, mostShared, samples] = descriptors.most();

    // What agents were answered.
    std::int64_t callCount = 0;
    std::vector<std::string> refusals, servedWithdrawn;
    // When each change had reached every client, on their clock: a take-back refused, a recording shared served.
    std::map<int, std::int64_t> reachedAgents, servedAgain;
    for (std::size_t index = 0; index < seen.size(); ++index) {
        callCount += seen[index]["calls"].get<std::int64_t>();
        std::map<std::string, bool> refusedSinceTakeBack;
        for (const auto& change : seen[index]["changes"]) {
            const auto call = change["call"].get<std::string>();
            const auto answer = change["answer"].get<std::string>();
            const auto at = change["at"].get<std::int64_t>();
            const int number = numberOf.at(call);
            const auto back = takenBack.find(number);
            const bool taken = back != takenBack.end() && at >= back->second;
            const auto again = sharedAgain.find(number);
            // Not shared at the launch, and not yet published after 跟随默认设置.
            const bool notYetShared = again != sharedAgain.end() && !taken;
            const auto said =
                fmt::format("client {} ({}), {} of 周会 {} at {:+.1f} s: {}", index + 1,
                            index < 2 ? "one connection" : "reconnecting", parseJson(call)["name"].get<std::string>(),
                            number, (at - takenBack.begin()->second) / 1e3, answer);
            if (refused(answer) && !taken && !notYetShared)
                refusals.push_back(said);
            // A client whose server was stopped answers nothing meanwhile: it is not counted among every client.
            if (taken && refused(answer) && !std::exchange(refusedSinceTakeBack[call], true) &&
                !(stopped && index == 0))
                reachedAgents[number] = std::max(reachedAgents[number], at);
            if (notYetShared && !refused(answer) && at >= again->second)
                servedAgain[number] = std::max(servedAgain[number], at);
            if (taken && !refused(answer) && refusedSinceTakeBack[call])
                servedWithdrawn.push_back(said);
        }
    }

    fmt::print("The program on {} transcribed recordings ({:.0f} hours; share store {:.1f} MB), relaunched in "
               "{:.1f} s, with four official clients reading\n",
               library.recordings.size(), library.recordings.size() * 0.5, double(storeBytes) / 1e6, launchSeconds);
    for (const auto& [name, most] : phases)
        fmt::print("  {}: at most {} descriptors, {} of the shared directory\n", name, most.first, most.second);
    bench::reportLimit("Most descriptors of the shared directory that the program held", mostShared, 4, "");
    fmt::print("  (at most {} descriptors in all, over {} samples every 100 ms)\n", mostAll, samples);
    bench::reportLimit("Seconds from the last take-back until it was in the store file", settled ? settleSeconds : 1e9,
                       60 + double((stopped ? options.stopReader : 0s).count()), "s");
    bench::reportLimit("Take-backs held behind the store that were not published once it was let go",
                       settledAfterHold ? 0 : 1, 0, "");
    const auto published = generations.seen();
    fmt::print("Generations of the store that agents could read, as sampled every 50 ms, with the seconds since the "
               "launch: {}\n",
               fmt::join(published | std::views::transform([&](const auto& one) {
                             return fmt::format("{} ({:.1f} s)", one.first,
                                                std::chrono::duration<double>(one.second - launched).count());
                         }),
                         ", "));
    for (const auto& [name, at] : clicks)
        fmt::print("  {}: {:.1f} s\n", name, std::chrono::duration<double>(at - launched).count());
    if (stopped) {
        // How long each change waited before agents could read a generation after it, but for the one that a writer
        // of ours held back.
        double longest = 0;
        std::vector<std::tuple<std::string, int, std::int64_t>> changes;
        for (const auto& [number, chosen] : sharedAgain)
            changes.emplace_back("跟随默认设置 on", number, chosen);
        for (const auto& [number, chosen] : takenBack)
            changes.emplace_back("the take-back of", number, chosen);
        for (const auto& [what, number, chosen] : changes) {
            if (std::ranges::find(whileHeld, number) != std::end(whileHeld))
                continue;
            const double waited = generations.secondsUntilOneAfter(chosen).value_or(1e9);
            fmt::print("  {} 周会 {}: a new generation {:.1f} s after it was chosen\n", what, number, waited);
            longest = std::max(longest, waited);
        }
        bench::reportLimit("Longest wait of a change for its publication beside the stopped reader", longest, 10, "s");
        fmt::print("The stopped reader went on {:.1f} s after it was stopped; the store's log grew to {:.1f} MB at "
                   "most\n",
                   std::chrono::duration<double>(stopped->resumedAt().value() - stopped->stoppedAt()).count(),
                   double(logSize.largest()) / 1e6);
    } else {
        fmt::print("The store's log grew to {:.1f} MB at most\n", double(logSize.largest()) / 1e6);
    }
    fmt::print("What the program logged of sharing:\n");
    std::istringstream lines(readFile(log));
    for (std::string line; std::getline(lines, line);)
        if (line.contains("[sharing]") || line.contains("Too many open files"))
            fmt::print("  {}\n", line);
    fmt::print("{} calls of the official clients, {} connections of the two that reconnect every 20 calls\n", callCount,
               seen[2]["connections"].get<int>() + seen[3]["connections"].get<int>());
    for (const auto& [number, at] : servedAgain)
        fmt::print("  周会 {}: served to every client {:.1f} s after 跟随默认设置\n", number,
                   (at - sharedAgain.at(number)) / 1e3);
    for (const auto& [number, at] : reachedAgents)
        fmt::print("  周会 {}: refused to every client {:.1f} s after its take-back\n", number,
                   (at - takenBack.at(number)) / 1e3);
    bench::reportLimit("Runs of refused reads of what was shared", double(refusals.size()), 0, "");
    for (const auto& refusal : refusals)
        fmt::print("  {}\n", refusal);
    bench::reportLimit("Reads served of what was taken back, once refused", double(servedWithdrawn.size()), 0, "");
    for (const auto& served : servedWithdrawn)
        fmt::print("  {}\n", served);
    program.signal(SIGTERM);
    program.wait();
}
