#include "app/library/AudioImportFolder.h"

#include "local/library/MemoStaging.h"

namespace orvane {
namespace {

bool isAudioFileName(const std::filesystem::path& name) {
    try {
        return MemoStaging::isAudio(name);
    } catch (const std::exception&) {
        return false; // An extension that is not text names no kind of audio.
    }
}

// What the entry points to; a link that points nowhere is listed as the file it would be.
std::optional<AudioImportEntry> describe(const std::filesystem::directory_entry& entry) {
    std::error_code error;
    AudioImportEntry described{.name = entry.path().filename().native()};
    described.isFolder = entry.is_directory(error);
    if (!described.isFolder && !isAudioFileName(entry.path().filename()))
        return std::nullopt;
    if (!described.isFolder) {
        const auto size = entry.file_size(error);
        described.size = error ? 0 : std::int64_t(size);
    }
    const auto modified = entry.last_write_time(error);
    if (!error)
        described.modified = modified;
    return described;
}

} // namespace

std::vector<AudioImportEntry> audioImportEntries(const std::filesystem::path& folder) {
    std::vector<AudioImportEntry> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().native().starts_with('.'))
            continue;
        if (auto described = describe(entry))
            entries.push_back(std::move(*described));
    }
    return entries;
}

bool isImportFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

} // namespace orvane
