/*
 * Parks files in one folder per deletion, using renames that refuse to overwrite, and marks each
 * folder with a lock file as its lease. Folders are opened by descriptor without following links,
 * and entries are then reached relative to that descriptor. A deletion calls placeLease() first,
 * then moveIn() for its files, and removeFolder() once the folder holds nothing but lease files.
 * After an interruption, folders(), adoptLease(), renewLease() and removeLeftovers() pick up what
 * is left, telling the stages apart by the names of the entries.
 */
#include "local/library/Quarantine.h"

#include "base/Log.h"
#include "base/ScopeExit.h"
#include "base/Text.h"
#include "platform/files/Files.h"

#include <fmt/format.h>
#include <unistd.h>

namespace orvane {

namespace {

using enum LocalLibraryError;

constexpr auto lockName = ".lock";
// A lease being placed: ".lock" + a fresh UUID + this.
constexpr std::string_view placingSuffix = ".tmp";
// A deletion's folder being removed: "." + the deletion + this.
constexpr std::string_view removedSuffix = ".removed";
// Counted in characters, not bytes, so a name in a non-Latin script may take more bytes than this.
constexpr std::size_t maximumNameCharacters = 128;

bool isPlacingLease(const std::string& name) {
    const std::string_view lock(lockName);
    // For a UUID of 36 characters the whole name has 5 + 36 + 4 = 45. The size is tested before
    // substr() cuts out the UUID.
    return name.starts_with(lock) && name.ends_with(placingSuffix) &&
           name.size() == lock.size() + 36 + placingSuffix.size() && Uuid::parse(name.substr(lock.size(), 36));
}

// Removes the files in `name`, a folder of `parent` that holds nothing else, and then the folder.
void removeFolderAt(const FileDescriptor& parent, const std::string& name) {
    const auto folder = parent.openAt(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    for (const auto& entry : listFolder(folder))
        removeFileAt(folder, entry);
    removeEmptyFolderAt(parent, name);
}

std::optional<FileDescriptor> openIfPresent(const FileDescriptor& folder, const std::string& name, int flags) {
    try {
        return folder.openAt(name, O_RDONLY | O_NOFOLLOW | flags);
    } catch (const std::system_error& error) {
        // Only a missing entry counts as absent. Anything else, such as a link that O_NOFOLLOW
        // refuses, is reported as unsafePath rather than taken for an empty place.
        require(errnoOf(error) == ENOENT, unsafePath);
        return std::nullopt;
    }
}

bool syncBoth(const FileDescriptor& source, const FileDescriptor& target) {
    return bestEffort("library", [&] {
        source.sync();
        target.sync();
    });
}

} // namespace

bool Quarantine::isValidName(std::string_view name) {
    return !isOneOf(name, "", ".", "..") && !name.contains('/') && !name.contains('\0') &&
           text::characterCount(name) <= maximumNameCharacters;
}

std::vector<Uuid> Quarantine::folders() const {
    const auto names = failingAs(unsafePath, [&] { return listFolder(paths_.openFolder(LibraryFolder::Quarantine)); });
    std::vector<Uuid> deletions;
    for (const auto& name : names)
        if (const auto id = Uuid::parse(name); id && id->string() == name)
            deletions.push_back(*id);
    return deletions;
}

FileDescriptor Quarantine::placeLease(const Uuid& deletion, std::string_view content) const {
    const auto folder = makeFolder(deletion);
    // The lease is written under a name of its own, so lockName never shows a half-written one. A
    // kill before the rename leaves this name for adoptLease() to find.
    const auto name = fmt::format("{}{}{}", lockName, Uuid::random(), placingSuffix);
    // A deletion that fails here has erased nothing, and leaves nothing that names it.
    ScopeExit undo([&] {
        // Only the temporary name needs removing: the rename is the last step that can fail before
        // the lease is returned.
        unlinkat(folder.get(), name.c_str(), 0);
        bestEffort("library",
                   [&] { removeEmptyFolderAt(paths_.openFolder(LibraryFolder::Quarantine), deletion.string()); });
    });
    auto lease = failingAs(storeUnavailable, [&] {
        auto file = folder.openAt(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
        file.write(content);
        file.sync();
        // Locked before the rename, so that nobody can find the lease under its final name and
        // take it first. The lock stays with the open file, which the rename does not affect.
        require(file.tryLock(), storeUnavailable);
        renameExclusive(folder, name, folder, lockName);
        return file;
    });
    undo.dismiss();
    // The lease is in place and locked by now, so a failed flush of the folder does not fail the
    // deletion.
    bestEffort("library", [&] { folder.sync(); });
    return lease;
}

std::optional<FileDescriptor> Quarantine::lease(const Uuid& deletion) const {
    const auto folder = findFolder(deletion);
    // The look comes first because leaseAt() can make the file, as renewLease() relies on. Asking
    // for a lease must not create one.
    if (!folder || !regularFileAt(*folder, lockName))
        return std::nullopt;
    return SafeLibraryPaths::leaseAt(*folder, lockName);
}

bool Quarantine::adoptLease(const Uuid& deletion) const {
    const auto folder = findFolder(deletion);
    if (!folder)
        return false;
    // Makes a repeated call harmless: once the lease has its final name there is nothing left to
    // adopt.
    if (regularFileAt(*folder, lockName))
        return true;
    const auto names = failingAs(unsafePath, [&] { return listFolder(*folder); });
    const auto placing = std::ranges::find_if(names, isPlacingLease);
    if (placing == names.end())
        return false;
    // Its content goes in by one write before it is renamed, so an empty one was cut short before it named anything.
    const auto placed = failingAs(unsafePath, [&] { return statusAt(*folder, *placing); });
    // An empty or irregular file is left where it is, and removeFolder() later accepts it by its
    // name.
    if (!placed || !S_ISREG(placed->st_mode) || placed->st_size == 0)
        return false;
    failingAs(storeUnavailable, [&] {
        renameExclusive(*folder, *placing, *folder, lockName);
        folder->sync();
    });
    return true;
}

std::optional<FileDescriptor> Quarantine::renewLease(const Uuid& deletion) const {
    // makeFolder() also serves when the folder has gone, so a deletion known only from its journal
    // gets both folder and lease.
    return SafeLibraryPaths::leaseAt(makeFolder(deletion), lockName);
}

void Quarantine::removeLeftovers() const {
    const auto parent = paths_.openFolder(LibraryFolder::Quarantine);
    // Matches a dot, a UUID and the suffix. Each folder is removed on its own best effort, so one
    // that resists does not keep the others.
    for (const auto& name : failingAs(unsafePath, [&] { return listFolder(parent); }))
        if (name.starts_with('.') && name.ends_with(removedSuffix) && Uuid::parse(name.substr(1, 36)))
            bestEffort("library", [&] { removeFolderAt(parent, name); });
}

QuarantineMove Quarantine::moveIn(const LibraryPath& path, const Uuid& deletion, const std::string& name) const {
    require(isValidName(name), unsafePath);
    const auto target = makeFolder(deletion);
    paths_.url(path);
    const auto source = paths_.openFolder(path.folder());
    failingAs(unsafePath, [&] { renameExclusive(source, path.fileName(), target, name); });
    // Read at the new place, so it describes the file that really moved, even if the source was
    // swapped just before the rename.
    const auto identity = regularFileAt(target, name);
    paths_.faults().reach(FileSystemFault::quarantineRenamed);
    // The rename is done by now, so a failed flush is reported in the result instead of thrown.
    // The caller can then still record where the file is.
    return {identity, !paths_.faults().isArmed(FileSystemFault::quarantineSync) && syncBoth(source, target)};
}

std::optional<QuarantineMove> Quarantine::moveOut(const Uuid& deletion, const std::string& name,
                                                  const LibraryPath& path) const {
    // An invalid name gives nothing here, whereas moveIn() and the reading methods throw for one.
    const auto source = isValidName(name) ? findFolder(deletion) : std::nullopt;
    if (!source)
        return std::nullopt;
    const auto target = paths_.openFolder(path.folder());
    // A file that already stands at the library path makes this fail with unsafePath, and the
    // parked one stays in the folder.
    failingAs(unsafePath, [&] { renameExclusive(*source, name, target, path.fileName()); });
    return QuarantineMove{regularFileAt(target, path.fileName()), syncBoth(*source, target)};
}

std::optional<FileDescriptor> Quarantine::readHandle(const Uuid& deletion, const std::string& name) const {
    require(isValidName(name), unsafePath);
    const auto folder = findFolder(deletion);
    // O_NONBLOCK keeps the opening of a named pipe from waiting for a writer. The check below then
    // refuses whatever is not a regular file.
    auto file = folder ? openIfPresent(*folder, name, O_NONBLOCK) : std::nullopt;
    require(!file || S_ISREG(failingAs(unsafePath, [&] { return file->status(); }).st_mode), unsafePath);
    return file;
}

std::optional<FileIdentity> Quarantine::entryIdentity(const Uuid& deletion, const std::string& name) const {
    require(isValidName(name), unsafePath);
    const auto folder = findFolder(deletion);
    return folder ? paths_.identityAt(*folder, name) : std::nullopt;
}

bool Quarantine::removeIdentified(const Uuid& deletion, const std::string& name, FileIdentity identity) const {
    require(isValidName(name), unsafePath);
    const auto folder = findFolder(deletion);
    // With no folder there is nothing to remove, which counts as success just as an absent file
    // does.
    return !folder || paths_.removeAt(*folder, name, identity);
}

void Quarantine::removeFolder(const Uuid& deletion) const {
    const auto folder = findFolder(deletion);
    if (!folder)
        return;
    const auto names = failingAs(unsafePath, [&] { return listFolder(*folder); });
    // All names are checked before anything changes, so a folder that still holds a parked file is
    // left whole, with its lease.
    require(
        std::ranges::all_of(names, [](const std::string& name) { return name == lockName || isPlacingLease(name); }),
        storeUnavailable);
    // Under its own name a folder without its lease would say that its deletion was cut short before it named
    // anything: a kill before it is gone must not leave that.
    const auto parent = paths_.openFolder(LibraryFolder::Quarantine);
    const auto removed = fmt::format(".{}{}", deletion.string(), removedSuffix);
    failingAs(storeUnavailable, [&] { renameExclusive(parent, deletion.string(), parent, removed); });
    // If this stops halfway, the rest stays under the dotted name, which removeLeftovers()
    // recognises.
    failingAs(storeUnavailable, [&] { removeFolderAt(parent, removed); });
    bestEffort("library", [&] { parent.sync(); });
}

std::optional<FileDescriptor> Quarantine::findFolder(const Uuid& deletion) const {
    return openIfPresent(paths_.openFolder(LibraryFolder::Quarantine), deletion.string(), O_DIRECTORY);
}

FileDescriptor Quarantine::makeFolder(const Uuid& deletion) const {
    const auto parent = paths_.openFolder(LibraryFolder::Quarantine);
    failingAs(storeUnavailable, [&] {
        // An existing folder has to be accepted: moveIn() comes here for each file, after
        // placeLease() has made the folder.
        makeFolderAt(parent, deletion.string());
        parent.sync();
    });
    // Opened again without following links, so a link or a plain file under the deletion's name is
    // refused.
    auto folder = openIfPresent(parent, deletion.string(), O_DIRECTORY);
    require(folder.has_value(), unsafePath);
    return std::move(*folder);
}

std::optional<FileIdentity> Quarantine::regularFileAt(const FileDescriptor& folder, const std::string& name) const {
    std::optional<FileIdentity> identity;
    // A failed look gives the same answer as no regular file, so callers cannot tell the two
    // apart.
    bestEffort("library", [&] { identity = paths_.identityAt(folder, name); });
    return identity;
}

} // namespace orvane
