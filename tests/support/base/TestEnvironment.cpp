/*
 * Makes a private folder and points the whole process's environment at it; the destructor removes
 * only the folder, so the variables and the signal setting outlast the object.
 */
#include "support/base/TestEnvironment.h"

#include "base/Error.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

namespace orvane::test {

TestEnvironment::TestEnvironment() {
    auto pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").native();
    // mkdtemp() fills in the X's in place, so root_ can take the name only afterwards.
    if (!mkdtemp(pattern.data()))
        throwErrno("mkdtemp");
    root_ = pattern;

    for (const auto& [variable, name] : {std::pair{"HOME", "home"}, {"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", "tmp"}}) {
        mkdir((root_ / name).c_str(), 0700);
        setenv(variable, (root_ / name).c_str(), 1);
    }
    for (const char* variable :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_CURRENT_DESKTOP", "DISPLAY",
          "WAYLAND_DISPLAY", "GNOME_KEYRING_CONTROL", "QT_QPA_PLATFORMTHEME", "ORVANE_MANAGED_ORIGIN", "http_proxy",
          "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        unsetenv(variable);

    // Nothing here creates this path: an address that leads nowhere is set, since clients may fall
    // back to a default when there is none.
    const auto nowhere = (root_ / "nowhere").native();
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + nowhere).c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + nowhere).c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + nowhere).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("TZ", "Asia/Shanghai", 1);
    // A write to a closed pipe then fails with EPIPE instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
}

TestEnvironment::~TestEnvironment() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

} // namespace orvane::test
