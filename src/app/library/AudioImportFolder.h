#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane {

// An entry of a folder that the import dialog lists.
struct AudioImportEntry {
    // The bytes of the name as the folder holds them, which need not be UTF-8.
    std::string name;
    // A link counts as what it points to.
    bool isFolder = false;
    std::int64_t size = 0;
    std::filesystem::file_time_type modified;
};

// The folders and the audio files that `folder` holds, the hidden ones left out, in no order. Names are read by their
// bytes, so that a name that is not UTF-8 is listed as any other and its file can be opened by it. A file counts as
// audio by its extension, as the dialog's filter says; the import reads each one chosen for what it holds. Throws
// std::filesystem::filesystem_error where the folder cannot be read.
std::vector<AudioImportEntry> audioImportEntries(const std::filesystem::path& folder);

// Whether `path` names a folder, or a link to one.
bool isImportFolder(const std::filesystem::path& path);

} // namespace orvane
