#include "platform/files/Places.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace orvane::places {

namespace {

// The base directory standard says to ignore a relative path.
std::filesystem::path baseFolder(const char* variable, const char* belowHome) {
    const auto value = environment(variable);
    return value && value->starts_with('/') ? std::filesystem::path(*value) : home() / belowHome;
}

} // namespace

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::optional<std::string>(value) : std::nullopt;
}

std::filesystem::path home() {
    if (const auto value = environment("HOME"))
        return *value;
    const passwd* user = getpwuid(getuid());
    return user ? user->pw_dir : "/";
}

std::filesystem::path dataHome() {
    return baseFolder("XDG_DATA_HOME", ".local/share");
}

void forgoDataHome() {
    // A folder that no system has, so that a look at it fails at once.
    setenv("XDG_DATA_HOME", "/nonexistent", 1);
}

std::filesystem::path configHome() {
    return baseFolder("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path bundle() {
    static const auto prefix = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    return prefix;
}

std::string_view bundleVersion() {
    return ORVANE_VERSION;
}

} // namespace orvane::places
