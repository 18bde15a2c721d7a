/*
 * Runs a private dbus-daemon out of a temporary folder and asks a Python script, as a child
 * process, what a program shows on the accessibility bus behind it. A query passes through
 * readerCommand() and read(), which waits for the script to end and turns its lines into nodes.
 * Hearing the focus works otherwise: listenForFocus() leaves a script running that writes to a
 * file, and heardFocus() parses that file later, so it has to be called second. The program asked
 * about must have been started with environment(), or it is on another bus.
 */
#include "support/ui/AccessibilityBus.h"

#include "base/Text.h"
#include "support/base/Testing.h"

#include <csignal>
#include <sstream>

namespace orvane::test {
namespace {

constexpr const char* launcher = "/usr/libexec/at-spi-bus-launcher";

// Splits at commas: "focused,checked" gives two states, and an empty field gives an empty set, as
// getline() finds nothing to read.
std::set<std::string> statesOf(const std::string& joined) {
    std::set<std::string> states;
    std::istringstream parts(joined);
    for (std::string state; std::getline(parts, state, ',');)
        states.insert(state);
    return states;
}

// The lines that the reader prints, one for each object.
std::vector<AccessibleNode> nodesIn(std::istream& lines) {
    std::vector<AccessibleNode> nodes;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');)
            fields.push_back(field);
        // getline() gives no field after a trailing tab, so a line whose last text is empty splits
        // into seven. Padding to eight keeps the indexes below in range.
        fields.resize(8);
        // The order of the columns is that of the members of AccessibleNode. A change to either
        // has to be made in the script's output too.
        nodes.push_back(
            {fields[0], fields[1], fields[2], statesOf(fields[3]), fields[4], fields[5], fields[6], fields[7]});
    }
    return nodes;
}

} // namespace

// The bus starts the accessibility bus when the first program asks for it, and that one starts its registry.
AccessibilityBus::AccessibilityBus() {
    // The service file and the configuration have to be in place before the daemon starts, since
    // it reads them then.
    std::filesystem::create_directory(folder_ / "services");
    replaceFile(folder_ / "services" / "org.a11y.Bus.service",
                fmt::format("[D-BUS Service]\nName=org.a11y.Bus\nExec={}\n", launcher));
    // The socket's path, "bus" in the folder, is also what environment() hands to programs; the
    // two must agree.
    replaceFile(folder_ / "bus.conf",
                fmt::format("<busconfig><type>session</type><listen>unix:path={}</listen><servicedir>{}</servicedir>"
                            "<policy context='default'><allow send_destination='*'/><allow receive_sender='*'/>"
                            "<allow own='*'/></policy></busconfig>",
                            (folder_ / "bus").native(), (folder_ / "services").native()));
    // With --nofork the daemon stays the direct child, so that the signal and the wait of the
    // destructor reach it and not a parent that has already left.
    daemon_.emplace(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--print-address",
                                 "--config-file=" + (folder_ / "bus.conf").native()},
        ProcessOptions{.environment = {{"DISPLAY", std::nullopt}}, .pipeOutput = true, .errorFile = folder_ / "log"});
    char listening[512];
    // The daemon prints its address once it listens, so the first bytes mean that programs can
    // connect. Their content is dropped, as the path is known already. No bytes mean that the
    // output ended first.
    if (daemon_->output().readSome(listening) == 0)
        throw std::runtime_error("the session bus did not start");
}

AccessibilityBus::~AccessibilityBus() {
    // The listener goes first, while the bus that it is connected to still runs.
    listener_.reset();
    // The launcher leaves with the bus that started it, and takes the accessibility bus with it.
    daemon_->signal(SIGTERM);
    // The folder, which holds the socket and the log, is removed after this body, so the daemon
    // must have ended by then.
    daemon_->wait();
}

std::map<std::string, std::optional<std::string>> AccessibilityBus::environment() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_ / "bus").native()},
            {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
            {"QT_ACCESSIBILITY", "1"}};
}

std::vector<AccessibleNode> AccessibilityBus::focused(const ChildProcess& program) const {
    return read(program, {"focused"});
}

std::vector<AccessibleNode> AccessibilityBus::named(const ChildProcess& program, const std::string& name) const {
    return read(program, {"named", name});
}

std::vector<AccessibleNode> AccessibilityBus::children(const ChildProcess& program, const std::string& role,
                                                       const std::string& name) const {
    return read(program, {"children", role, name});
}

std::vector<AccessibleNode> AccessibilityBus::holders(const ChildProcess& program) const {
    return read(program, {"holders"});
}

// Goes through read() for its effect and its errors; the nodes that come back are dropped.
void AccessibilityBus::act(const ChildProcess& program, const std::string& action) const {
    read(program, {"act", action});
}

void AccessibilityBus::grabFocus(const ChildProcess& program, const std::string& role, const std::string& name) const {
    read(program, {"focus", role, name});
}

// Puts the interpreter, the script and the process number before the query: {"named", "Save"} for
// process 4711 becomes python3, the script, 4711, named, Save.
std::vector<std::string> AccessibilityBus::readerCommand(const ChildProcess& program,
                                                         std::vector<std::string> query) const {
    query.insert(query.begin(), {"/usr/bin/python3", ORVANE_SOURCE_DIR "/tests/support/ui/accessible_tree.py",
                                 std::to_string(program.id())});
    return query;
}

std::vector<AccessibleNode> AccessibilityBus::read(const ChildProcess& program, std::vector<std::string> query) const {
    auto environment = this->environment();
    environment["DISPLAY"] = std::nullopt; // Else the reader looks for the bus on the X server.
    ChildProcess reader(readerCommand(program, std::move(query)),
                        {.environment = environment, .pipeOutput = true, .errorFile = folder_ / "reader.log"});
    // The output is read before the wait: a child blocks on a full pipe, and waiting for it first
    // could last forever.
    std::istringstream lines(reader.readOutput());
    // Status 2 is accepted like 0, and the lines printed, if there are any, become the result.
    // Other statuses throw with what the script wrote to its log.
    if (const int status = reader.wait(); status != 0 && status != 2)
        throw std::runtime_error(fmt::format("the reader of the accessibility bus failed with {}: {}", status,
                                             readFile(folder_ / "reader.log")));
    return nodesIn(lines);
}

void AccessibilityBus::listenForFocus(const ChildProcess& program) {
    auto environment = this->environment();
    environment["DISPLAY"] = std::nullopt;
    const auto heard = folder_ / "focus.log";
    // What an earlier listener heard would otherwise pass for this one's start, until this one empties the file.
    listener_.reset();
    std::filesystem::remove(heard);
    listener_.emplace(readerCommand(program, {"listen", heard.native()}),
                      ProcessOptions{.environment = environment, .errorFile = folder_ / "listener.log"});
    // The first line of the file is the sign that the listener is ready. Its line break is part of
    // the test, so a half-written word does not pass.
    if (!waitUntil([&] { return std::filesystem::exists(heard) && readFile(heard).starts_with("listening\n"); }))
        throw std::runtime_error("the listener of the accessibility bus did not start: " +
                                 readFile(folder_ / "listener.log"));
}

std::vector<AccessibleNode> AccessibilityBus::heardFocus() const {
    // Skips the ten characters of the ready line, which listenForFocus() has waited for; substr()
    // throws on a shorter file. Each call reads from the start, so the result holds all that was
    // heard since listening began.
    std::istringstream lines(readFile(folder_ / "focus.log").substr(std::string_view("listening\n").size()));
    return nodesIn(lines);
}

testing::AssertionResult hasState(const AccessibleNode& node, const std::string& state) {
    if (node.states.contains(state))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << node.role << " \"" << node.name << "\" is not " << state;
}

} // namespace orvane::test
