#pragma once

#include "platform/files/FileDescriptor.h"

#include <functional>
#include <stop_token>
#include <vector>

// Operations on files and on the entries of open folders. They fail with std::system_error.
namespace orvane {

// The entry `name` itself, not what a link points at; nothing when there is none.
std::optional<struct stat> statusAt(const FileDescriptor& folder, const std::string& name);
bool isSameFile(const struct stat& a, const struct stat& b);
// A regular file with no second name, which a link elsewhere could not make another's.
bool isPlainFile(const struct stat& status);
// Whether the mount that holds `file` was cut off under it (isCutOffErrno): nothing open on it answers again. It asks
// the mount itself, where a status may come from what the system keeps of it.
bool isOnCutOffMount(const FileDescriptor& file);

// The names in `folder`, sorted, without "." and "..". A read error fails; it never shortens the list.
std::vector<std::string> listFolder(const FileDescriptor& folder);

// Each says whether it did anything: an existing entry is not made, and a missing one is not removed.
bool makeFolderAt(const FileDescriptor& folder, const std::string& name);
bool removeFileAt(const FileDescriptor& folder, const std::string& name);
bool removeEmptyFolderAt(const FileDescriptor& folder, const std::string& name);

// Creates `path` and its missing parents, private to the user.
void makeFolders(const Path& path);

// Never replaces: an existing target fails with EEXIST. Where the file system has no such rename, a file is linked
// and unlinked instead.
void renameExclusive(const FileDescriptor& fromFolder, const std::string& from, const FileDescriptor& toFolder,
                     const std::string& to);
void renameReplacing(const FileDescriptor& fromFolder, const std::string& from, const FileDescriptor& toFolder,
                     const std::string& to);
// Swaps two entries of one file system in one step, so that each name always holds one of them.
void exchangeEntries(const Path& a, const Path& b);
// The same within folders; false, with nothing done, where the file system has no such rename.
bool exchangeEntriesAt(const FileDescriptor& aFolder, const std::string& a, const FileDescriptor& bFolder,
                       const std::string& b);
// Gives the file `from` the second name `to`; false, with nothing done, where the file system gives a file only one
// name (as FAT), or refuses it one more.
bool linkEntryAt(const FileDescriptor& fromFolder, const std::string& from, const FileDescriptor& toFolder,
                 const std::string& to);

// Replaces the file at `path` in one step, durably. A failure leaves the old file and no temporary one.
void replaceFile(const Path& path, std::string_view content);
std::string readFile(const Path& path, std::size_t limit = SIZE_MAX);

// Hands the content of `file` to `visit` in pieces of up to 1 MiB. Throws Cancelled between pieces.
void forEachPiece(const FileDescriptor& file, const std::stop_token& stop,
                  const std::function<void(std::string_view)>& visit);
// The SHA-256 of the whole file in lower-case hexadecimal.
std::string hashFile(const FileDescriptor& file, const std::stop_token& stop = {});
// Whether `file` holds exactly `size` bytes with the SHA-256 `sha256`. It reads no more than that and one byte.
bool hasContent(const FileDescriptor& file, std::int64_t size, std::string_view sha256,
                const std::stop_token& stop = {});
// Has the empty file `target` share the content of `source`; false where the file system cannot.
[[nodiscard]] bool tryClone(const FileDescriptor& source, const FileDescriptor& target);
// Gives the empty file `target` the content of `source`: by cloning where the file system can, else by copying.
void cloneOrCopy(const FileDescriptor& source, const FileDescriptor& target, const std::stop_token& stop = {});
// Has the disk begin to take what was written to `file`, without waiting for it, so that a sync() later waits for
// less.
void startWriteback(const FileDescriptor& file);

// The bytes that this user may still write on the file system of `file`.
std::int64_t availableSpace(const FileDescriptor& file);
// The most that this user could write on it with every file on it removed: its size less what it keeps for the system.
std::int64_t usableSpace(const FileDescriptor& file);

// A new private folder, removed with all that is in it when the object goes.
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix = "orvane-",
                             const Path& parent = std::filesystem::temp_directory_path());
    TemporaryFolder(TemporaryFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TemporaryFolder& operator=(TemporaryFolder other) noexcept {
        std::swap(path_, other.path_);
        return *this;
    }
    ~TemporaryFolder();

    const Path& path() const { return path_; }
    Path operator/(const Path& name) const { return path_ / name; }

private:
    Path path_;
};

} // namespace orvane
