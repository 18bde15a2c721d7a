#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

class QObject;

namespace orvane {

// An entry of a folder that a file chooser lists.
struct FolderEntry {
    // The bytes of the name as the folder holds them, which need not be UTF-8.
    std::string name;
    // A link counts as what it points to.
    bool isFolder = false;
    std::int64_t size = 0;
    // None where the time cannot be read, as of a link that points nowhere.
    std::optional<std::filesystem::file_time_type> modified;
};

// Which files a chooser lists beside the folders, told by the name alone. It is called on a reading thread.
using FileKinds = std::function<bool(const std::filesystem::path& name)>;

// Files whose extension names a kind of audio that the import reads, in any case.
bool isAudioFileName(const std::filesystem::path& name);
// The same as glob patterns, "*.wav" and so on.
std::vector<std::string> audioFilePatterns();

// What a listing gives before it has ended, as its entries would be listed now.
using PartialListing = std::function<void(std::vector<FolderEntry>)>;

// The folders and the files of `kinds` that `folder` holds, the hidden ones only where asked, in no order. Names are
// read by their bytes, so that a name that is not UTF-8 is listed as any other and its file can be opened by it.
// Without `kinds`, only the folders. Throws std::filesystem::filesystem_error where the folder cannot be read. Where
// an entry does not answer at once, `early` is given the names first, those not yet looked at without their size and
// time, and the listing ends once the looks at the others have.
std::vector<FolderEntry> folderEntries(const std::filesystem::path& folder, const FileKinds& kinds, bool hidden = false,
                                       const PartialListing& early = {});

// The folders where removable disks and other devices are mounted for the user (under /media, /run/media and /mnt), as
// the system's table of mounts lists them; none is looked at. In the order of the table.
std::vector<std::filesystem::path> mountedDevices();

// A look at a folder or a path shorter than this is not told; one longer than placeUnansweredAfter is taken for a place
// that does not answer.
inline constexpr auto lookShownAfter = std::chrono::milliseconds(400);
inline constexpr auto placeUnansweredAfter = std::chrono::seconds(5);

// The entries of a folder, or why it could not be listed.
using FolderListing = std::expected<std::vector<FolderEntry>, std::error_code>;

// Looks at folders and paths for a file chooser away from the window's thread: a network mount, a disk that sleeps or
// a FUSE folder may keep a listing or a lookup for any time, and the window must answer meanwhile. Each look runs on a
// thread of its own, named "folder look", so that one that never answers holds up no other.
class FolderReader {
public:
    using Listed = std::function<void(FolderListing)>;

    FolderReader();
    // A look that ends after the reader is gone is thrown away.
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // Lists `folder`, and calls `listed` with what it holds on the thread that made the reader, in a later turn of
    // its loop: where an entry does not answer at once, first with the names and then again once the others are
    // looked at. A later read or look throws the answers of an earlier one away. `listed` may be let go on the
    // reading thread.
    void read(std::filesystem::path folder, FileKinds kinds, Listed listed, bool hidden = false);

    // Runs `look` in the same way, and calls `found` with what it gave.
    template <class Look, class Found>
    void look(Look look, Found found) {
        run([look = std::move(look), found = std::move(found)](const Deliver& deliver) mutable {
            deliver([answer = look(), found = std::move(found)]() mutable { found(std::move(answer)); });
        });
    }

    // Throws away the answer of the look under way, as a later one would.
    void forget() { ++latest_; }

private:
    struct Handoff;

    // Hands what a look gives over to the reader's thread, where it runs; it may be called more than once.
    using Deliver = std::function<void(std::function<void()>)>;

    // `work` runs on the reading thread, and what it delivers on the reader's.
    void run(std::function<void(const Deliver&)> work);

    std::unique_ptr<QObject> receiver_;
    std::shared_ptr<Handoff> handoff_;
    std::uint64_t latest_ = 0;
};

} // namespace orvane
