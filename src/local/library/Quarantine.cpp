#include "local/library/Quarantine.h"

#include "base/Log.h"
#include "base/Text.h"
#include "platform/files/Files.h"

namespace orvane {

namespace {

using enum LocalLibraryError;

constexpr auto lockName = ".lock";
constexpr std::size_t maximumNameCharacters = 128;

std::optional<FileDescriptor> openIfPresent(const FileDescriptor& folder, const std::string& name, int flags) {
    try {
        return folder.openAt(name, O_RDONLY | O_NOFOLLOW | flags);
    } catch (const std::system_error& error) {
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

std::optional<FileDescriptor> Quarantine::lease(const Uuid& deletion) const {
    return SafeLibraryPaths::leaseAt(makeFolder(deletion), lockName);
}

QuarantineMove Quarantine::moveIn(const LibraryPath& path, const Uuid& deletion, const std::string& name) const {
    require(isValidName(name), unsafePath);
    const auto target = makeFolder(deletion);
    paths_.url(path);
    const auto source = paths_.openFolder(path.folder());
    failingAs(unsafePath, [&] { renameExclusive(source, path.fileName(), target, name); });
    const auto identity = regularFileAt(target, name);
    paths_.faults().reach(FileSystemFault::quarantineRenamed);
    return {identity, !paths_.faults().isArmed(FileSystemFault::quarantineSync) && syncBoth(source, target)};
}

std::optional<QuarantineMove> Quarantine::moveOut(const Uuid& deletion, const std::string& name,
                                                  const LibraryPath& path) const {
    const auto source = isValidName(name) ? findFolder(deletion) : std::nullopt;
    if (!source)
        return std::nullopt;
    const auto target = paths_.openFolder(path.folder());
    failingAs(unsafePath, [&] { renameExclusive(*source, name, target, path.fileName()); });
    return QuarantineMove{regularFileAt(target, path.fileName()), syncBoth(*source, target)};
}

std::optional<FileDescriptor> Quarantine::readHandle(const Uuid& deletion, const std::string& name) const {
    require(isValidName(name), unsafePath);
    const auto folder = findFolder(deletion);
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
    return !folder || paths_.removeAt(*folder, name, identity);
}

void Quarantine::removeFolder(const Uuid& deletion) const {
    const auto folder = findFolder(deletion);
    if (!folder)
        return;
    if (regularFileAt(*folder, lockName))
        bestEffort("library", [&] { removeFileAt(*folder, lockName); });
    const auto parent = paths_.openFolder(LibraryFolder::Quarantine);
    failingAs(storeUnavailable, [&] { removeEmptyFolderAt(parent, deletion.string()); });
    bestEffort("library", [&] { parent.sync(); });
}

std::optional<FileDescriptor> Quarantine::findFolder(const Uuid& deletion) const {
    return openIfPresent(paths_.openFolder(LibraryFolder::Quarantine), deletion.string(), O_DIRECTORY);
}

FileDescriptor Quarantine::makeFolder(const Uuid& deletion) const {
    const auto parent = paths_.openFolder(LibraryFolder::Quarantine);
    failingAs(storeUnavailable, [&] {
        makeFolderAt(parent, deletion.string());
        parent.sync();
    });
    auto folder = openIfPresent(parent, deletion.string(), O_DIRECTORY);
    require(folder.has_value(), unsafePath);
    return std::move(*folder);
}

std::optional<FileIdentity> Quarantine::regularFileAt(const FileDescriptor& folder, const std::string& name) const {
    std::optional<FileIdentity> identity;
    bestEffort("library", [&] { identity = paths_.identityAt(folder, name); });
    return identity;
}

} // namespace orvane
