/*
 * Runs the real program on an X display of its own and looks at it from outside, through
 * command-line tools. The constructor starts the server and learns its display number, which every
 * later child process gets as DISPLAY. Windows are found by asking xdotool for those of a process
 * id, and the waiting functions repeat that query until it gives what they need or time runs out.
 */
#include "support/ui/PrivateScreen.h"

#include "base/Text.h"
#include "platform/files/Places.h"
#include "support/base/Testing.h"

#include <csignal>
#include <sstream>

namespace orvane::test {

// With `-displayfd 1` the server picks a free display number itself and writes it to its standard
// output; "99" and a line break become ":99" here. `server_` has to stay declared before
// `display_`, whose initializer reads from it. `-noreset` keeps the server from resetting when its
// last client leaves, so programs can be started one after another.
PrivateScreen::PrivateScreen()
    : server_({"Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1400x900x24"},
              {.pipeOutput = true, .errorFile = "/dev/null"}),
      display_(":" + std::string(text::trim(server_.readOutput()))) {}

PrivateScreen::~PrivateScreen() {
    server_.signal(SIGTERM); // So that it takes its socket with it.
    server_.wait();
}

std::unique_ptr<ChildProcess> PrivateScreen::startProgram(const AppServices& services,
                                                          std::map<std::string, std::optional<std::string>> environment,
                                                          std::optional<Path> log) const {
    // `insert` leaves keys that are already there, so a caller's own DISPLAY or XDG_DATA_HOME wins
    // over these.
    environment.insert(
        {{"XDG_DATA_HOME", services.libraryFolder.parent_path()}, {"DISPLAY", display_}, {"QT_QPA_PLATFORM", "xcb"}});
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{ORVANE_BIN_DIR "/orvane"},
        ProcessOptions{.environment = std::move(environment), .errorFile = std::move(log), .ownProcessGroup = true});
}

std::unique_ptr<ChildProcess> PrivateScreen::startClient(const std::vector<std::string>& arguments) const {
    return std::make_unique<ChildProcess>(
        arguments, ProcessOptions{.environment = {{"DISPLAY", display_}, {"QT_QPA_PLATFORM", "xcb"}},
                                  .pipeOutput = true,
                                  .errorFile = "/dev/null"});
}

std::vector<std::string> PrivateScreen::windowsOf(const ChildProcess& program) const {
    std::vector<std::string> ids;
    std::istringstream lines(xdotool({"search", "--onlyvisible", "--pid", std::to_string(program.id())}));
    for (std::string id; lines >> id;)
        ids.push_back(id);
    std::ranges::sort(ids);
    return ids;
}

// The count must match exactly: with three windows open, a wait for two goes on until one closes.
void PrivateScreen::waitForWindows(const ChildProcess& program, std::size_t count) const {
    if (!waitUntil([&] { return windowsOf(program).size() == count; }))
        throw std::runtime_error("the program's windows did not change");
}

std::string PrivateScreen::firstWindowOf(const ChildProcess& program) const {
    std::vector<std::string> ids;
    // The end of the program also ends the wait, so that a crash at the start is reported at once
    // with its status and not as a window that never came.
    if (!waitUntil([&] { return !(ids = windowsOf(program)).empty() || program.exitStatus(); })) {
        const auto hidden = xdotool({"search", "--pid", std::to_string(program.id())});
        throw std::runtime_error("the program shows no window; its windows, shown or not: " + hidden);
    }
    if (const auto status = program.exitStatus())
        throw std::runtime_error("the program ended with status " + std::to_string(*status) +
                                 " before it showed a window");
    return ids.front();
}

std::string PrivateScreen::xdotool(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "xdotool");
    return ChildProcess(arguments,
                        {.environment = {{"DISPLAY", display_}}, .pipeOutput = true, .errorFile = "/dev/null"})
        .readOutput();
}

void PrivateScreen::screenshot(const std::string& name) const {
    const auto folder = places::environment("ORVANE_SCREENSHOTS");
    if (!folder)
        return;
    std::filesystem::create_directories(*folder);
    // Takes a single frame of the whole display and replaces a picture of the same name. Waiting
    // for the end keeps the test from changing the screen before it is taken.
    ChildProcess({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-i", display_, "-frames:v", "1",
                  fmt::format("{}/{}.png", *folder, name)},
                 {.errorFile = "/dev/null"})
        .wait();
}

} // namespace orvane::test
