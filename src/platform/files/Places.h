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

// The installation that the running program belongs to: the folder with bin, lib/orvane and share/orvane.
std::filesystem::path bundle();
std::string_view bundleVersion();

} // namespace orvane::places
