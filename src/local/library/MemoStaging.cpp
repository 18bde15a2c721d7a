/*
 * Gives each sender a randomly named folder, then decides which delivered files to take by name,
 * place and kind.
 */
#include "local/library/MemoStaging.h"

#include "base/Text.h"
#include "base/Uuid.h"

#include <algorithm>
#include <array>

namespace orvane {

Path MemoStaging::destination() const {
    const auto folder = folder_ / Uuid::random().string();
    std::filesystem::create_directory(folder);
    return folder;
}

bool MemoStaging::accepts(const Path& file, const Path& destination) const {
    using std::filesystem::canonical;
    try {
        // Both sides are made canonical, so a temporary folder that is itself reached through a
        // link still matches. A path that does not exist throws here and counts as refused.
        const auto folder = canonical(destination);
        return isAudio(file) && folder.parent_path() == canonical(directory()) &&
               canonical(file).parent_path() == folder && std::filesystem::is_regular_file(file);
    } catch (const std::system_error&) {
        return false;
    }
}

std::span<const std::string_view> MemoStaging::audioExtensions() {
    static constexpr auto extensions =
        std::to_array<std::string_view>({"3gp", "aac", "adts", "aif", "aifc", "aiff", "caf",  "flac", "m4a", "m4b",
                                         "mov", "mp2", "mp3",  "mp4", "oga",  "ogg",  "opus", "spx",  "wav", "wave"});
    return extensions;
}

bool MemoStaging::isAudio(const Path& file) {
    const auto extension = text::lowercased(file.extension().string());
    // substr(1) drops the dot: ".M4A" becomes "m4a", while a bare "." leaves an empty string,
    // which no entry equals.
    return !extension.empty() && std::ranges::count(audioExtensions(), std::string_view(extension).substr(1)) > 0;
}

} // namespace orvane
