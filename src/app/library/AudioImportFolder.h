#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;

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

// Lists folders for the import dialog away from the window's thread: a network mount, a disk that sleeps or a FUSE
// folder may keep a listing for any time, and the window must answer meanwhile. Each folder is read on a thread of
// its own, named "import folder", so that one that never answers holds up no other.
class AudioImportFolderReader {
public:
    // The entries of the folder, or nothing where it cannot be read.
    using Listed = std::function<void(std::optional<std::vector<AudioImportEntry>>)>;

    AudioImportFolderReader();
    // A listing that ends after the reader is gone is thrown away.
    ~AudioImportFolderReader();
    AudioImportFolderReader(const AudioImportFolderReader&) = delete;
    AudioImportFolderReader& operator=(const AudioImportFolderReader&) = delete;

    // Lists `folder`, and calls `listed` with what it holds on the thread that made the reader, in a later turn of
    // its loop. A later read throws the listing of an earlier one away. `listed` may be let go on the reading thread.
    void read(std::filesystem::path folder, Listed listed);

private:
    struct Handoff;

    std::unique_ptr<QObject> receiver_;
    std::shared_ptr<Handoff> handoff_;
    std::uint64_t latest_ = 0;
};

} // namespace orvane
