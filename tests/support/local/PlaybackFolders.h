#pragma once

#include "platform/files/Files.h"

#include <algorithm>

namespace orvane::test {

// How many temporary folders of playback and editing exist.
inline std::ptrdiff_t playbackFolderCount() {
    return std::ranges::count_if(listFolder(FileDescriptor::open(std::filesystem::temp_directory_path(), O_RDONLY)),
                                 [](const std::string& name) { return name.starts_with("Orvane"); });
}

} // namespace orvane::test
