#include "local/export/ExportDelivery.h"

#include "base/FaultPoints.h"
#include "base/Log.h"
#include "base/ScopeExit.h"
#include "base/Sha256.h"
#include "core/summary/SummaryError.h"
#include "local/export/ExportStaging.h"
#include "local/library/LocalLibraryError.h"
#include "platform/files/Files.h"

#include <unistd.h>

namespace orvane {

namespace {

using enum LocalLibraryError;

auto stateOf(const struct stat& s) {
    return std::tuple(s.st_dev, s.st_ino, s.st_size, s.st_mtim.tv_sec, s.st_mtim.tv_nsec, s.st_ctim.tv_sec,
                      s.st_ctim.tv_nsec);
}

// What `call` meets in the folder chosen is refused as unsafe, as the path's fault, except a mount there that was lost,
// which comes as it is: it is no fault of the path, nor the library's.
template <class Call>
auto inTargetFolder(Call&& call) {
    try {
        return call();
    } catch (const std::system_error& error) {
        if (isCutOffFileSystem(error))
            throw;
        throw SystemFailure(unsafePath, errnoOf(error));
    }
}

} // namespace

ExportTarget ExportTarget::confirm(const Path& chosen) {
    ExportTarget target;
    std::error_code missing;
    const auto folder = std::filesystem::canonical(chosen.parent_path(), missing);
    target.path_ = missing ? chosen : folder / chosen.filename();
    if (struct stat status{}; lstat(target.path_.c_str(), &status) == 0)
        target.confirmed_ = status;
    return target;
}

bool ExportTarget::isStill(const std::optional<struct stat>& entry) const {
    return entry.transform(stateOf) == confirmed_.transform(stateOf);
}

// An export is the user's document, for other people and accounts too: made with the mode that the user's umask leaves.
constexpr mode_t documentMode = 0666;

// The library is known by its identity, so no other path to it gets through.
FileDescriptor ExportDelivery::openFolder() const {
    const auto& path = target_.path();
    require(path.is_absolute() && !isOneOf(path.filename(), "", ".", "..") && path.parent_path() != "/", unsafePath);
    const auto library =
        failingAs(unsafePath, [&] { return FileDescriptor::open(library_.root(), O_PATH | O_DIRECTORY).status(); });
    return inTargetFolder([&] {
        auto folder = openPassage(path.parent_path(), [&](const FileDescriptor& passage) {
            require(!isSameFile(passage.status(), library), unsafePath);
        });
        const auto entry = statusAt(folder, path.filename());
        require(!entry || isPlainFile(*entry), unsafePath);
        require(target_.isStill(entry), AudioExportError::targetChanged);
        return folder;
    });
}

void ExportDelivery::deliver(const std::function<void(const FileDescriptor&)>& produce,
                             const std::function<void()>& validate) const {
    const auto folder = openFolder();
    const std::string name = target_.path().filename();
    ExportStaging staging(library_, target_.path().parent_path(), name, statusAt(folder, name));
    const auto& staged = staging.name();
    // However it ends, the folder is put in order as the record says; what cannot be now is for the next open.
    ScopeExit settle([&] { bestEffort("export", [&] { staging.settle(folder); }); });
    try {
        auto file = folder.openAt(staged, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, documentMode);
        produce(file);
        throwIfCancelled(stop_);
        file.sync();
        file.close();
        seal(folder, staged);
        if (validate)
            validate();
        throwIfCancelled(stop_);
        commit(folder, staging);
    } catch (const SimulatedFault&) {
        settle.dismiss();
        throw;
    } catch (const std::system_error& error) {
        require(!isOutOfSpace(error), AudioExportError::insufficientSpace);
        throw;
    }
}

// What is about to take the target's place must be the file that was produced, and nobody else's name for it.
void ExportDelivery::seal(const FileDescriptor& folder, const std::string& staged) const {
    throwIfCancelled(stop_);
    inTargetFolder([&] {
        const auto file = folder.openAt(staged, O_RDONLY | O_NOFOLLOW);
        require(isPlainFile(file.status()), unsafePath);
        file.sync();
    });
}

// A file that is there already is swapped with the export, so that it can be put back; where the file system cannot
// swap two names, it is kept under a second name until the export stands. Only where it cannot have one either is it
// replaced for good, and a cancel then fails with replacedOnCancel, as the export stays. The export stands once it
// is written down as delivered: a cancel that came while the folder held the rename, or the sync after it, has let
// the user go with word that nothing was exported, and the settling of the folder then puts the target back as it
// was, now or, where the process ends first, at the next open.
void ExportDelivery::commit(const FileDescriptor& folder, ExportStaging& staging) const {
    const std::string name = target_.path().filename();
    const auto& staged = staging.name();
    const auto entry = statusAt(folder, name);
    require(target_.isStill(entry), AudioExportError::targetChanged);
    const auto produced = statusAt(folder, staged);
    require(produced && isPlainFile(*produced), unsafePath);
    staging.noteProduced(*produced);
    library_.faults().reach(ExportFault::beforeRename);
    bool keptNothing = false;
    try {
        if (!entry) {
            renameExclusive(folder, staged, folder, name);
        } else if (!exchangeEntriesAt(folder, staged, folder, name)) {
            keptNothing = !linkEntryAt(folder, name, folder, ExportStaging::keptNameOf(staged));
            renameReplacing(folder, staged, folder, name);
        }
    } catch (const std::system_error& error) {
        require(errnoOf(error) != EEXIST, AudioExportError::targetChanged);
        throw;
    }
    bestEffort("export", [&] { folder.openAt(".", O_RDONLY | O_DIRECTORY).sync(); });
    library_.faults().reach(ExportFault::afterRename);
    if (!stop_.stop_requested()) {
        staging.noteDelivered();
        library_.faults().reach(ExportFault::afterDelivered);
        return;
    }
    if (keptNothing) {
        logError("export", "An export cancelled as it replaced its target stays, as what it replaced is gone");
        throw Error(AudioExportError::replacedOnCancel);
    }
    throwIfCancelled(stop_);
}

void ExportDelivery::write(std::string_view data, std::size_t limit) const {
    require(data.size() <= limit, SummaryError::invalidSource);
    deliver([&](const FileDescriptor& file) { file.write(data); });
}

void ExportDelivery::copyVerified(const FileDescriptor& source, std::string_view fingerprint, std::int64_t byteCount,
                                  const std::function<void()>& validate) const {
    require(isPlainFile(source.status()) && source.size() == byteCount, changedAudio);
    const auto copy = [&](const FileDescriptor& file) {
        Sha256 hash;
        forEachPiece(source, stop_, [&](std::string_view piece) {
            hash.update(piece);
            file.write(piece);
        });
        require(hash.finishHex() == fingerprint, changedAudio);
    };
    deliver(copy, validate);
}

} // namespace orvane
