/*
 * Keeps downloaded speaker models on disk, first in a staging folder named by owner and then in a
 * versions folder named by digest. Work runs through open folder descriptors and single names,
 * without following links, and each entry of a model carries a mark of its owner and digest. A
 * model is made with makeStaging(), filled with create(), checked with verify() and published with
 * activate(). The mark is checked before an entry is read or removed, so files put there by others
 * are refused instead of used or deleted.
 */
#include "local/speakers/SpeakerModelFiles.h"

#include "base/Error.h"
#include "base/Log.h"
#include "base/Sha256.h"
#include "base/Text.h"
#include "core/speakers/SpeakerError.h"
#include "local/library/FileOwnerAttribute.h"
#include "platform/files/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace orvane {

namespace {

// Limits one folder, not the whole tree: the 33rd entry fails the listing.
constexpr std::size_t mostEntries = 32;
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
// O_NONBLOCK keeps the open from hanging on a pipe; openFile() then insists on a regular file.
constexpr int readFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW;
constexpr std::string_view databaseNames[] = {"models.sqlite", "models.sqlite-journal", "models.sqlite-wal",
                                              "models.sqlite-shm"};

const FileOwnerAttribute& mark = FileOwnerAttribute::speakerModelOwner;

// Runs `step`, turning a refusal of the file system into `code`.
template <class Step>
auto orFail(SpeakerError code, Step step) {
    // Only file system errors are translated; other exceptions pass with the code they already
    // have.
    try {
        return step();
    } catch (const std::system_error&) {
        throw Error(code);
    }
}

FileDescriptor openFolder(const FileDescriptor& parent, const std::string& name, SpeakerError code) {
    return orFail(code, [&] { return parent.openAt(name, folderFlags); });
}

// What `name` is below `folder`, not following a link; nothing when it does not exist.
std::optional<struct stat> entry(const FileDescriptor& folder, const std::string& name) {
    struct stat status{};
    if (fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        return status;
    // Only a missing entry counts as absent. A failure such as a denied access must not look like
    // it, or a caller would take a model for not installed.
    require(errno == ENOENT, SpeakerError::unavailable);
    return std::nullopt;
}

void requireMark(const FileDescriptor& file, const Uuid& owner, const std::string& digest) {
    require(mark.matches(file, owner, digest), SpeakerError::invalidModel);
}

// A crash between making an entry and marking it leaves it unmarked inside our own folder. Such an entry is taken as
// ours when it is removed; one with another mark never is.
void requireMarkOrAdopt(const FileDescriptor& file, const Uuid& owner, const std::string& digest, bool adopt) {
    // The result of marking is ignored because the check that follows decides.
    if (adopt && !mark.matches(file, owner, digest))
        std::ignore = mark.create(file, owner, digest);
    requireMark(file, owner, digest);
}

void flush(const FileDescriptor& file) {
    orFail(SpeakerError::unavailable, [&] { file.sync(); });
}

// That `name` below `folder` is still what `opened` is.
void sameEntry(const FileDescriptor& folder, const std::string& name, const FileDescriptor& opened) {
    // Compares device, inode and type. Removing and renaming work by name, not by descriptor, so
    // callers use this just before, to notice a name that now stands for something else.
    const auto found = entry(folder, name);
    const auto status = opened.status();
    require(found && found->st_dev == status.st_dev && found->st_ino == status.st_ino &&
                (found->st_mode & S_IFMT) == (status.st_mode & S_IFMT),
            SpeakerError::invalidModel);
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    for (const auto part : text::split(path, "/"))
        if (!part.empty())
            parts.emplace_back(part);
    return parts;
}

void requireGroup(std::string_view group) {
    require(group == SpeakerModelFiles::staging || group == SpeakerModelFiles::versions, SpeakerError::invalidModel);
}

// The digest becomes a folder name, so it must be plain hex, which can hold no slash or dots. It
// is checked for staging too, where the owner gives the name.
std::string folderName(std::string_view group, const Uuid& owner, const std::string& digest) {
    require(isSha256Hex(digest), SpeakerError::invalidModel);
    return group == SpeakerModelFiles::staging ? owner.string() : digest;
}

} // namespace

// Lists the names in sorted order. The list is complete before it is returned, so a caller may
// remove entries while going through it.
std::vector<std::string> speakerModelNames(const FileDescriptor& folder) {
    auto listing = orFail(SpeakerError::unavailable, [&] { return folder.duplicate(); });
    DIR* directory = fdopendir(listing.get());
    require(directory != nullptr, SpeakerError::unavailable);
    // From here the directory stream owns the descriptor and closes it. Released only after
    // fdopendir() succeeded, as otherwise it would leak on failure.
    listing.release();
    const std::unique_ptr<DIR, int (*)(DIR*)> closing(directory, closedir);
    // A duplicated descriptor shares its position with the original, so a second listing of the
    // same folder would start at the end without this.
    rewinddir(directory);
    std::vector<std::string> names;
    while (const dirent* item = readdir(directory)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        require(names.size() < mostEntries, SpeakerError::invalidModel);
        names.push_back(name);
    }
    std::ranges::sort(names);
    return names;
}

SpeakerModelFiles::SpeakerModelFiles(const Path& root, std::set<std::string> allowedPaths)
    : root_(root.lexically_normal()), allowedPaths_(std::move(allowedPaths)) {
    // Either the complete set of one model or the single file of the other is accepted, nothing in
    // between. This and the check for an absolute path come before any folder is created.
    require(allowedPaths_ == SpeakerModelManifest::paths() ||
                allowedPaths_ == std::set<std::string>{std::string(SpeakerModelManifest::nemotronPath)},
            SpeakerError::invalidModel);
    require(root_.is_absolute(), SpeakerError::invalidModel);
    std::filesystem::create_directories(root_);
    rootFD_ = orFail(SpeakerError::invalidModel, [&] { return FileDescriptor::open(root_, folderFlags); });
    for (const auto group : {staging, versions}) {
        const std::string name(group);
        // The errno goes with the code, so that a read-only or full disk is named as the cause.
        if (mkdirat(rootFD_.get(), name.c_str(), privateFolderMode) != 0 && errno != EEXIST)
            throw SystemFailure(SpeakerError::unavailable, errno);
        // Opened only to prove that an entry which already existed is a real folder; the
        // descriptor closes at once.
        openFolder(rootFD_, name, SpeakerError::invalidModel);
    }
    flush(rootFD_);
}

// The held descriptor follows a folder that is moved away, while the path does not. Both must
// still name the same folder, or paths handed out and work done by descriptor would part ways.
void SpeakerModelFiles::verifyRoot() const {
    struct stat path{};
    const auto held = rootFD_.status();
    require(lstat(root_.c_str(), &path) == 0 && S_ISDIR(path.st_mode) && path.st_dev == held.st_dev &&
                path.st_ino == held.st_ino,
            SpeakerError::invalidModel);
}

// Returns a path, since SQLite opens its files by name. The database and its side files may each
// be absent, but one that exists must be a regular file with a single name, so that no write lands
// in a file elsewhere.
Path SpeakerModelFiles::databasePath() const {
    verifyRoot();
    for (const auto name : databaseNames) {
        const auto found = entry(rootFD_, std::string(name));
        require(!found || (S_ISREG(found->st_mode) && found->st_nlink == 1), SpeakerError::invalidModel);
    }
    return root_ / databaseNames[0];
}

// Never waits: nothing is returned when another holder is in the way. The lock lasts as long as
// the returned descriptor stays open, so the caller must keep it.
std::optional<FileDescriptor> SpeakerModelFiles::lock(std::string_view name, bool exclusive) const {
    verifyRoot();
    require(name == "operation.lock" || name == "consumers.lock", SpeakerError::invalidModel);
    auto file = orFail(SpeakerError::invalidModel, [&] {
        return rootFD_.openAt(std::string(name), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW, privateFileMode);
    });
    const auto status = file.status();
    require(S_ISREG(status.st_mode) && status.st_nlink == 1, SpeakerError::invalidModel);
    if (flock(file.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
        return file;
    require(errno == EWOULDBLOCK, SpeakerError::unavailable);
    return std::nullopt;
}

FileDescriptor SpeakerModelFiles::parent(std::string_view group) const {
    verifyRoot();
    requireGroup(group);
    return openFolder(rootFD_, std::string(group), SpeakerError::invalidModel);
}

// Something other than a folder under this name is an error, not an absence.
bool SpeakerModelFiles::exists(std::string_view group, const std::string& name) const {
    const auto found = entry(parent(group), name);
    require(!found || S_ISDIR(found->st_mode), SpeakerError::invalidModel);
    return found.has_value();
}

FileDescriptor SpeakerModelFiles::openModel(std::string_view group, const Uuid& owner,
                                            const std::string& digest) const {
    const auto folder = parent(group);
    const auto name = folderName(group, owner, digest);
    // Asked first so that a model that is absent gives modelMissing, while a link or a file in its
    // place gives invalidModel.
    require(entry(folder, name).has_value(), SpeakerError::modelMissing);
    auto model = openFolder(folder, name, SpeakerError::invalidModel);
    requireMark(model, owner, digest);
    return model;
}

// Fails when the owner already has a staging folder. The mark is flushed with the model folder and
// the name with its parent, so that both outlast a crash.
FileDescriptor SpeakerModelFiles::makeStaging(const Uuid& owner, const std::string& digest) const {
    const auto folder = parent(staging);
    const auto name = folderName(staging, owner, digest);
    require(mkdirat(folder.get(), name.c_str(), privateFolderMode) == 0, SpeakerError::invalidModel);
    auto model = openFolder(folder, name, SpeakerError::modelMissing);
    if (!mark.create(model, owner, digest) || !bestEffort("speakers", [&] {
            model.sync();
            folder.sync();
        })) {
        // Takes back the folder just made, but only if the name still means that folder; a
        // mismatch throws and skips the removal. A failure here does not hide the real error
        // below.
        bestEffort("speakers", [&] {
            sameEntry(folder, name, model);
            unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR);
        });
        throw Error(SpeakerError::unavailable);
    }
    return model;
}

// For an allowed "a/b/c", both "a" and "a/b" are prefixes. The added slash keeps out "a/b/c"
// itself, which is a file, and a name such as "a/bc".
bool SpeakerModelFiles::isFolderPrefix(const std::string& path) const {
    return std::ranges::any_of(allowedPaths_,
                               [&](const std::string& allowed) { return allowed.starts_with(path + "/"); });
}

// Makes the folders on the way and an empty, marked file, which is returned open for writing. The
// content is the caller's to write and flush.
FileDescriptor SpeakerModelFiles::create(const std::string& path, const FileDescriptor& model, const Uuid& owner,
                                         const std::string& digest) const {
    require(allowedPaths_.contains(path), SpeakerError::invalidModel);
    auto parts = components(path);
    const auto leaf = parts.back();
    parts.pop_back();
    auto folder = orFail(SpeakerError::unavailable, [&] { return model.duplicate(); });
    for (const auto& part : parts) {
        const bool made = mkdirat(folder.get(), part.c_str(), privateFolderMode) == 0;
        require(made || errno == EEXIST, SpeakerError::unavailable);
        auto child = openFolder(folder, part, SpeakerError::invalidModel);
        // A folder made just now gets its mark; one that was there must have it already. One left
        // unmarked by a crash is therefore refused here, and only remove() adopts it.
        if (made) {
            flush(folder);
            require(mark.create(child, owner, digest), SpeakerError::unavailable);
            flush(child);
        } else {
            requireMark(child, owner, digest);
        }
        folder = std::move(child);
    }
    // O_EXCL refuses a file that exists, so no earlier content is overwritten.
    auto file = orFail(SpeakerError::invalidModel,
                       [&] { return folder.openAt(leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, privateFileMode); });
    if (!mark.create(file, owner, digest) || !bestEffort("speakers", [&] { folder.sync(); })) {
        bestEffort("speakers", [&] {
            sameEntry(folder, leaf, file);
            unlinkat(folder.get(), leaf.c_str(), 0);
        });
        throw Error(SpeakerError::unavailable);
    }
    return file;
}

FileDescriptor SpeakerModelFiles::openFile(const FileDescriptor& folder, const std::string& name,
                                           const std::string& path, const Uuid& owner, const std::string& digest,
                                           bool adopt) const {
    require(allowedPaths_.contains(path), SpeakerError::invalidModel);
    auto file = orFail(SpeakerError::invalidModel, [&] { return folder.openAt(name, readFlags); });
    const auto status = file.status();
    // A second hard link would let the content change under another name, so exactly one is
    // allowed.
    require(S_ISREG(status.st_mode) && status.st_nlink == 1, SpeakerError::invalidModel);
    requireMarkOrAdopt(file, owner, digest, adopt);
    return file;
}

// Checks the mark of each folder on the way down, and openFile() checks the path against the
// allowed set and then the file itself.
FileDescriptor SpeakerModelFiles::read(const std::string& path, const FileDescriptor& model, const Uuid& owner,
                                       const std::string& digest) const {
    auto parts = components(path);
    require(!parts.empty(), SpeakerError::invalidModel);
    const auto leaf = parts.back();
    parts.pop_back();
    auto folder = orFail(SpeakerError::unavailable, [&] { return model.duplicate(); });
    for (const auto& part : parts) {
        folder = openFolder(folder, part, SpeakerError::invalidModel);
        requireMark(folder, owner, digest);
    }
    return openFile(folder, leaf, path, owner, digest);
}

// Walks the tree depth first and refuses whatever does not belong: an unexpected file, a folder
// that leads to no allowed path, or a wrong mark. It does not notice a file that is absent.
void SpeakerModelFiles::validateTree(const FileDescriptor& folder, const std::string& prefix, const Uuid& owner,
                                     const std::string& digest, bool adopt) const {
    requireMarkOrAdopt(folder, owner, digest, adopt);
    for (const auto& name : speakerModelNames(folder)) {
        const auto path = prefix + name;
        const auto found = entry(folder, name);
        require(found.has_value(), SpeakerError::unavailable);
        if (S_ISDIR(found->st_mode)) {
            require(isFolderPrefix(path), SpeakerError::invalidModel);
            validateTree(openFolder(folder, name, SpeakerError::invalidModel), path + "/", owner, digest, adopt);
        } else {
            openFile(folder, name, path, owner, digest, adopt);
        }
    }
}

// The walk finds what is too much; the loop finds what is absent or differs in size or hash. Both
// are needed for an exact match with the manifest.
void SpeakerModelFiles::verify(const FileDescriptor& model, const Uuid& owner, const std::string& digest,
                               const SpeakerModelManifest& manifest) const {
    validateTree(model, "", owner, digest);
    for (const auto& file : manifest.files()) {
        const auto handle = read(file.path, model, owner, digest);
        require(orFail(SpeakerError::invalidModel, [&] { return hasContent(handle, file.size, file.sha256); }),
                SpeakerError::invalidModel);
    }
}

// Publishes a model by one rename, so it appears in versions whole or not at all. The folder
// changes its name from owner to digest, while its marks stay as they are.
void SpeakerModelFiles::activate(const FileDescriptor& model, const Uuid& owner, const std::string& digest) const {
    const auto from = parent(staging);
    const auto to = parent(versions);
    const auto name = folderName(staging, owner, digest);
    orFail(SpeakerError::unavailable, [&] {
        try {
            sameEntry(from, name, model);
        } catch (const Error<SpeakerError>&) {
            throw Error(SpeakerError::unavailable);
        }
        // RENAME_NOREPLACE makes this fail when the version is already there, instead of replacing
        // it.
        require(renameat2(from.get(), name.c_str(), to.get(), digest.c_str(), RENAME_NOREPLACE) == 0,
                SpeakerError::unavailable);
        // The rename changed two folders, so both must be flushed for it to outlast a crash.
        from.sync();
        to.sync();
    });
}

// Empties `folder` from the deepest level up, because a folder must be empty before it can go.
// Marks are required without adoption, since the walk in remove() has already adopted what was
// unmarked.
void SpeakerModelFiles::removeContents(const FileDescriptor& folder, const std::string& prefix, const Uuid& owner,
                                       const std::string& digest, int& removed, std::optional<int> stopAfter) const {
    requireMark(folder, owner, digest);
    for (const auto& name : speakerModelNames(folder)) {
        const auto path = prefix + name;
        const auto found = entry(folder, name);
        require(found.has_value(), SpeakerError::unavailable);
        if (S_ISDIR(found->st_mode)) {
            require(isFolderPrefix(path), SpeakerError::invalidModel);
            const auto child = openFolder(folder, name, SpeakerError::invalidModel);
            removeContents(child, path + "/", owner, digest, removed, stopAfter);
            // Checked again after the child was emptied, as the removal goes by name.
            sameEntry(folder, name, child);
            require(unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) == 0, SpeakerError::unavailable);
        } else {
            const auto file = openFile(folder, name, path, owner, digest);
            sameEntry(folder, name, file);
            require(unlinkat(folder.get(), name.c_str(), 0) == 0, SpeakerError::unavailable);
            // Counts files, not folders, across the whole tree. With `stopAfter` 2 the second file
            // is removed and then the call fails, leaving a partly removed model; without a value
            // the comparison never stops it.
            require(++removed != stopAfter, SpeakerError::unavailable);
        }
    }
    flush(folder);
}

void SpeakerModelFiles::remove(std::string_view group, const Uuid& owner, const std::string& digest,
                               std::optional<int> stopAfter) const {
    const auto folder = parent(group);
    const auto name = folderName(group, owner, digest);
    require(entry(folder, name).has_value(), SpeakerError::modelMissing);
    const auto model = openFolder(folder, name, SpeakerError::invalidModel);
    // The whole tree is checked before the first deletion, so one foreign entry leaves the model
    // untouched. Adoption also lets a model be removed whose making or marking was cut short by a
    // crash.
    validateTree(model, "", owner, digest, true);
    int removed = 0;
    removeContents(model, "", owner, digest, removed, stopAfter);
    sameEntry(folder, name, model);
    require(unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) == 0, SpeakerError::unavailable);
    flush(folder);
}

} // namespace orvane
