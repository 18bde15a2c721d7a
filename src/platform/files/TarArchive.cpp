/*
 * Unpacks a tar archive in one pass over its 512-byte blocks, below a folder it holds open. Each
 * header is verified and its name split into components; files and folders are made at once,
 * symbolic links queued until the pass has ended. A shared offset marks the next header: reading a
 * header moves it by one block, unpacking a file moves it over the data and its padding. The first
 * thing that does not fit ends the run with an exception.
 */
#include "platform/files/TarArchive.h"

#include "base/Error.h"
#include "base/Text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <vector>

namespace orvane {
namespace {

constexpr std::size_t blockSize = 512;
using Block = std::array<char, blockSize>;

// A field that fills its whole length has no null and is kept whole. The result points into
// `block` and must not outlive it.
std::string_view textField(const Block& block, std::size_t offset, std::size_t length) {
    const std::string_view field(block.data() + offset, length);
    return field.substr(0, field.find('\0'));
}

// Reads octal digits padded with spaces or ended by a null: "0000644" gives 420. An empty or blank
// field fails instead of counting as 0. Twelve digits, the longest field read here, need 36 bits,
// so the value cannot overflow.
std::int64_t octalField(const Block& block, std::size_t offset, std::size_t length) {
    auto field = textField(block, offset, length);
    field = field.substr(0, field.find_last_not_of(' ') + 1);
    field.remove_prefix(std::min(field.find_first_not_of(' '), field.size()));
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, 8);
    // from_chars stops at the first other character without an error, so "12x" would pass as 10 if
    // `end` were not compared. It also takes a minus sign, hence the test for negative values.
    if (field.empty() || error != std::errc() || end != field.data() + field.size() || value < 0)
        throw Error(ArchiveError::malformed, 0, "number field");
    return value;
}

bool isZero(const Block& block) {
    return std::ranges::all_of(block, [](char byte) { return byte == 0; });
}

void checkHeader(const Block& block) {
    if (textField(block, 257, 5) != "ustar")
        throw Error(ArchiveError::malformed, 0, "not ustar");
    std::int64_t sum = 0;
    // The checksum's own eight bytes count as spaces, as they did when it was computed. The cast
    // keeps bytes above 127 from being added as negative numbers where char is signed.
    for (std::size_t index = 0; index < blockSize; ++index)
        sum += index >= 148 && index < 156 ? ' ' : static_cast<unsigned char>(block[index]);
    if (sum != octalField(block, 148, 8))
        throw Error(ArchiveError::malformed, 0, "header checksum");
}

std::string memberName(const Block& block) {
    std::string name(textField(block, 0, 100));
    if (const auto prefix = textField(block, 345, 155); !prefix.empty())
        name = std::string(prefix) + "/" + name;
    return name;
}

bool isRoot(const Block& block) {
    const std::string name = memberName(block);
    return !name.starts_with('/') && std::ranges::all_of(name, [](char byte) { return byte == '.' || byte == '/'; }) &&
           !name.contains("..");
}

// The member's name as components, without "." and trailing slashes.
std::vector<std::string> componentsOf(const Block& block) {
    const std::string name = memberName(block);
    if (name.starts_with('/'))
        throw Error(ArchiveError::leavesFolder, 0, name);
    std::vector<std::string> components;
    for (const std::string_view component : text::split(name, "/")) {
        if (component == "..")
            throw Error(ArchiveError::leavesFolder, 0, name);
        if (!component.empty() && component != ".")
            components.emplace_back(component);
    }
    if (components.empty())
        throw Error(ArchiveError::malformed, 0, "empty name");
    return components;
}

[[noreturn]] void failed(const char* operation, const std::vector<std::string>& components) {
    // Saved first, since the joins below may change errno. Call this right after the operation
    // that failed.
    const int number = errno;
    if (number == EEXIST)
        throw Error(ArchiveError::duplicateMember, 0, text::join(components, "/"));
    // A link where a folder belongs is refused by O_NOFOLLOW.
    if (number == ELOOP || number == ENOTDIR)
        throw Error(ArchiveError::leavesFolder, 0, text::join(components, "/"));
    throw std::system_error(number, std::generic_category(), operation);
}

// The folder that holds the member, made where missing. Never steps through a link.
FileDescriptor parentOf(const FileDescriptor& root, const std::vector<std::string>& components) {
    // For a/b/c this makes and opens a, then b in it, and returns b; for a plain c it returns a
    // duplicate of the root. mkdirat() may find an entry there, because openat() then decides
    // whether it is a real folder.
    FileDescriptor folder = root.duplicate();
    for (std::size_t index = 0; index + 1 < components.size(); ++index) {
        if (mkdirat(folder.get(), components[index].c_str(), 0755) != 0 && errno != EEXIST)
            failed("mkdirat", components);
        const int next =
            openat(folder.get(), components[index].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            failed("openat", components);
        folder = FileDescriptor(next);
    }
    return folder;
}

struct Link {
    std::vector<std::string> components;
    std::string target;
};

class Unpacker {
public:
    // The resolved path of `into` is kept for makeLink(), which compares it with other resolved
    // paths. `archive` is held by reference and must outlive the object.
    Unpacker(const FileDescriptor& archive, const Path& into, const std::stop_token& stop)
        : archive_(archive),
          root_(FileDescriptor::open(into, O_RDONLY | O_DIRECTORY | O_NOFOLLOW)),
          rootPath_(std::filesystem::canonical(into)),
          stop_(stop) {}

    void run() {
        Block block;
        while (read(block)) {
            if (isZero(block))
                break;
            member(block);
        }
        for (const Link& link : links_)
            makeLink(link);
    }

private:
    bool read(Block& block) {
        const auto count = archive_.readAt(block, offset_);
        if (count == 0)
            return false;
        if (count != blockSize)
            throw Error(ArchiveError::malformed, 0, "cut short");
        offset_ += blockSize;
        return true;
    }

    void member(const Block& block) {
        throwIfCancelled(stop_);
        checkHeader(block);
        // "./" names the folder itself, as `tar -C folder .` writes it.
        if (block[156] == '5' && isRoot(block))
            return;
        const auto components = componentsOf(block);
        const auto size = octalField(block, 124, 12);
        // The mask drops set-id bits and write access for group and others, and file() gets
        // reading and writing for the owner added: 04777 becomes 0755, 0444 becomes 0644. Folders
        // ignore the mode and are made with 0755.
        const auto mode = static_cast<mode_t>(octalField(block, 100, 8)) & 0755;
        switch (block[156]) {
        case '0':
        case '\0':
            return file(components, mode | 0600, size);
        case '5':
            return folder(components);
        case '2':
            links_.push_back({components, std::string(textField(block, 157, 100))});
            return;
        default:
            throw Error(ArchiveError::unsupportedMember, block[156], text::join(components, "/"));
        }
    }

    void file(const std::vector<std::string>& components, mode_t mode, std::int64_t size) {
        const FileDescriptor parent = parentOf(root_, components);
        // O_EXCL makes a second member of the same name fail with EEXIST, which failed() reports
        // as duplicateMember, so no file is overwritten.
        const int descriptor =
            openat(parent.get(), components.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (descriptor < 0)
            failed("openat", components);
        FileDescriptor output(descriptor);
        std::vector<char> buffer(1 << 20);
        for (std::int64_t written = 0; written < size;) {
            const auto wanted = std::min<std::int64_t>(std::ssize(buffer), size - written);
            const auto count = archive_.readAt({buffer.data(), std::size_t(wanted)}, offset_ + written);
            if (count != std::size_t(wanted))
                throw Error(ArchiveError::malformed, 0, "cut short");
            output.write({buffer.data(), count});
            written += wanted;
        }
        output.close();
        // Data is padded to whole blocks: 1000 bytes take 1024, 512 take 512, and an empty file
        // takes none.
        offset_ += (size + blockSize - 1) / blockSize * blockSize;
    }

    void folder(const std::vector<std::string>& components) {
        const FileDescriptor parent = parentOf(root_, components);
        // A folder may be there already, made by parentOf() for a member listed earlier. Any other
        // kind of entry under the name is a duplicate.
        if (mkdirat(parent.get(), components.back().c_str(), 0755) != 0) {
            struct stat status{};
            if (errno != EEXIST ||
                fstatat(parent.get(), components.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(status.st_mode))
                failed("mkdirat", components);
        }
    }

    // Made after every file, so that nothing is written through it; it must then lead to something inside.
    void makeLink(const Link& link) {
        if (link.target.empty() || link.target.starts_with('/'))
            throw Error(ArchiveError::leavesFolder, 0, text::join(link.components, "/"));
        const FileDescriptor parent = parentOf(root_, link.components);
        // The link has to exist before it can be resolved, so the check comes after.
        if (symlinkat(link.target.c_str(), parent.get(), link.components.back().c_str()) != 0)
            failed("symlinkat", link.components);
        Path where = rootPath_;
        for (const auto& component : link.components)
            where /= component;
        std::error_code error;
        // canonical() fails on a missing target, so a dangling link is refused, and a link to
        // another link needs that one made earlier, in archive order.
        const auto resolved = std::filesystem::canonical(where, error);
        // Compared by path components, not by characters: under /tmp/x, /tmp/x/a is inside and
        // /tmp/xy is not.
        if (error || std::ranges::mismatch(rootPath_, resolved).in1 != rootPath_.end())
            throw Error(ArchiveError::leavesFolder, 0, text::join(link.components, "/"));
    }

    const FileDescriptor& archive_;
    const FileDescriptor root_;
    const Path rootPath_;
    const std::stop_token stop_;
    std::int64_t offset_ = 0;
    std::vector<Link> links_;
};

} // namespace

void unpackTar(const FileDescriptor& archive, const Path& into, const std::stop_token& stop) {
    Unpacker(archive, into, stop).run();
}

} // namespace orvane
