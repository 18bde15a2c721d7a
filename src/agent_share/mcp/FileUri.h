#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvane {

std::string fileUri(const std::filesystem::path& path);

// The path that a file: address names; nothing for any other text.
std::optional<std::string> pathOfFileUri(std::string_view uri);

} // namespace orvane
