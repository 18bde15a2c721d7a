#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Where things are on this machine. Nothing here creates a folder.
namespace orvane::places {

// The value of an environment variable; nothing when it is unset or empty.
std::optional<std::string> environment(const char* name);

std::filesystem::path home();
// $XDG_DATA_HOME and $XDG_CONFIG_HOME, or their defaults.
std::filesystem::path dataHome();
std::filesystem::path configHome();
// From now on this process, and what it starts, find no data folder of the user's to look in by themselves, as the
// font and icon lookups of the toolkit do: for a process whose data folder does not answer, where they would wait.
// Call it before any other thread reads the environment.
void forgoDataHome();

// The installation that the running program belongs to: the folder with bin, lib/orvane and share/orvane.
std::filesystem::path bundle();
std::string_view bundleVersion();

} // namespace orvane::places
