#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orvane {

using Path = std::filesystem::path;

// There is no sandbox around our data, so only its owner may see it.
inline constexpr mode_t privateFileMode = 0600;
inline constexpr mode_t privateFolderMode = 0700;

// An open file, folder or socket, closed with the object. No descriptor is inherited by a child process.
// Calls retry after a signal and fail with std::system_error; errnoOf() gives the number.
class FileDescriptor {
public:
    FileDescriptor() = default;
    // Takes ownership of `descriptor`.
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor other) noexcept {
        std::swap(descriptor_, other.descriptor_);
        return *this;
    }
    ~FileDescriptor();

    static FileDescriptor open(const Path& path, int flags, mode_t mode = privateFileMode);
    // Opens `name` relative to this folder.
    FileDescriptor openAt(const std::string& name, int flags, mode_t mode = privateFileMode) const;
    // Another descriptor of the same open file: it shares the position and any lock.
    FileDescriptor duplicate() const;

    int get() const { return descriptor_; }
    explicit operator bool() const { return descriptor_ >= 0; }
    int release() { return std::exchange(descriptor_, -1); }
    // Closes now and reports a failure, which some file systems save for this moment.
    void close();

    struct stat status() const;
    std::int64_t size() const { return status().st_size; }

    // Fills `buffer` from `offset`; less only at the end of the file. The position stays where it is.
    std::size_t readAt(std::span<char> buffer, std::int64_t offset) const;
    // The whole file. One of more than `limit` bytes fails with EFBIG.
    std::string readAll(std::size_t limit = SIZE_MAX) const;
    // One read at the position, for pipes and sockets; 0 at the end.
    std::size_t readSome(std::span<char> buffer) const;

    // Both write all of `bytes` or fail.
    void write(std::string_view bytes) const;
    void writeAt(std::string_view bytes, std::int64_t offset) const;
    void truncate(std::int64_t size) const;
    // Returns when the content, or a folder's entries, are on the disk.
    void sync() const;

    // flock. The lock belongs to this open file and ends when it is closed, so open a new one for each holder.
    enum class Lock { shared, exclusive };
    [[nodiscard]] bool tryLock(Lock kind = Lock::exclusive) const;
    void lock(Lock kind = Lock::exclusive) const;

    // Extended attributes; `name` is given without the "user." prefix. Setting one changes the file's ctime.
    std::optional<std::string> attribute(std::string_view name) const;
    void setAttribute(std::string_view name, std::string_view value) const;
    // False, with nothing changed, when the file has the attribute already.
    [[nodiscard]] bool createAttribute(std::string_view name, std::string_view value) const;

private:
    int descriptor_ = -1;
};

} // namespace orvane
