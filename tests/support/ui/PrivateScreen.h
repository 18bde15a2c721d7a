#pragma once

#include "app/AppServices.h"
#include "platform/process/ChildProcess.h"

namespace orvane::test {

// An X server without a window manager, on which the real program gets real key presses and clicks.
class PrivateScreen {
public:
    PrivateScreen();
    ~PrivateScreen();

    // On the library of `services`, which nothing else may have open; `environment` is laid over the program's. With
    // a `log`, its standard error goes there. In a process group of its own, as tests stop it.
    std::unique_ptr<ChildProcess> startProgram(const AppServices& services,
                                               std::map<std::string, std::optional<std::string>> environment = {},
                                               std::optional<Path> log = std::nullopt) const;

    // The ids of its visible windows and menus, oldest first.
    std::vector<std::string> windowsOf(const ChildProcess& program) const;
    // Throws when there never are that many.
    void waitForWindows(const ChildProcess& program, std::size_t count) const;
    // The oldest of them, once there is one: a search of the screen may come back empty on a busy machine. Throws
    // when there never is one.
    std::string firstWindowOf(const ChildProcess& program) const;

    // Another X client on this screen, whose standard output the test reads.
    std::unique_ptr<ChildProcess> startClient(const std::vector<std::string>& arguments) const;

    // Gives what it prints.
    std::string xdotool(std::vector<std::string> arguments) const;

    // When ORVANE_SCREENSHOTS names a folder, saves what the screen shows there as `<name>.png`.
    void screenshot(const std::string& name) const;

private:
    ChildProcess server_;
    const std::string display_;
};

} // namespace orvane::test
