#pragma once

#include "base/JsonFields.h"
#include "base/Uuid.h"
#include "core/library/AudioDomainError.h"

#include <string>

namespace orvane {

// The folders of a library, under their names on the disk.
ORVANE_ENUM(LibraryFolder, Audio, Staging, Waveforms, CaptureChunks, CaptureStaging, CaptureJournals, CaptureFinals,
            CaptureLocks, PostAudio, PostLocks, PostSnapshots, ImportLocks, Quarantine, SourceChunks, SourceStaging,
            SourceJournals, SourceJournalPages, SourceFinals, ExportLocks);

// The last stands for any other format.
inline constexpr std::array<std::string_view, 9> libraryAudioExtensions = {"wav", "aiff", "aif",  "caf",  "m4a",
                                                                           "mp3", "aac",  "flac", "audio"};

// The only way to name a file of the library: <folder>/<UUID>.<an extension which that folder allows>.
// No instance can point outside the library; the constructors fail with invalidPath.
class LibraryPath {
public:
    explicit LibraryPath(std::string_view value);
    LibraryPath(LibraryFolder folder, const Uuid& id, std::string_view extension);

    const std::string& value() const { return value_; }
    LibraryFolder folder() const { return folder_; }
    const Uuid& id() const { return id_; }
    std::string fileName() const { return value_.substr(value_.find('/') + 1); }
    // Without the dot.
    std::string extension() const { return value_.substr(value_.find('.') + 1); }

    Json toJson() const;
    static LibraryPath fromJson(const Json& json);

    auto operator<=>(const LibraryPath&) const = default;

private:
    std::string value_;
    LibraryFolder folder_;
    Uuid id_;
};

} // namespace orvane
