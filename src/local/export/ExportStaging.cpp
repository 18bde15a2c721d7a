#include "local/export/ExportStaging.h"

#include "base/Log.h"
#include "base/ScopeExit.h"
#include "local/library/LocalLibraryError.h"
#include "platform/files/Files.h"

#include <unistd.h>

#include <climits>

namespace orvane {

namespace {

// Opened only to be walked through, which needs no right to list it.
constexpr int passageFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW;

std::string stagedName(const Uuid& id) {
    return fmt::format(".orvane-export-{}", id);
}

// What the record names may be gone, or never have been made: only the files that we made are removed. A kept file
// may still be a second name of the target that it was to keep, which then stays under its own.
void removeStaged(const Path& folderPath, const std::string& name) {
    FileDescriptor folder;
    try {
        folder = openPassage(folderPath);
    } catch (const std::system_error& error) {
        // A folder that is no longer there holds nothing of ours either. A link on the way, which the walk reports
        // as no folder, keeps the record until the folder is found again.
        if (errnoOf(error) == ENOENT)
            return;
        throw;
    }
    const auto removeIf = [&](const std::string& file, bool ours) {
        if (ours && unlinkat(folder.get(), file.c_str(), 0) != 0 && errno != ENOENT)
            throw std::system_error(errno, std::generic_category(), "unlinkat");
    };
    const auto entry = statusAt(folder, name);
    removeIf(name, entry && isPlainFile(*entry));
    const auto kept = ExportStaging::keptNameOf(name);
    const auto keptEntry = statusAt(folder, kept);
    removeIf(kept, keptEntry && S_ISREG(keptEntry->st_mode));
}

void settle(const SafeLibraryPaths& library, const std::string& fileName) {
    const LibraryPath record(fmt::format("{}/{}", rawValue(LibraryFolder::ExportLocks), fileName));
    const auto held = library.lease(record);
    if (!held)
        return; // Its export is still running, in another process.
    if (const auto folder = held->readAll(PATH_MAX); !folder.empty())
        removeStaged(folder, stagedName(record.id()));
    library.removeCreated(record, *held);
}

} // namespace

FileDescriptor openPassage(const Path& folder, const std::function<void(const FileDescriptor&)>& onEach) {
    auto passage = FileDescriptor::open("/", passageFlags);
    for (const auto& piece : folder.relative_path()) {
        passage = passage.openAt(piece, passageFlags);
        if (onEach)
            onEach(passage);
    }
    return passage;
}

ExportStaging::ExportStaging(SafeLibraryPaths library, const Path& folder)
    : library_(std::move(library)),
      record_(LibraryFolder::ExportLocks, Uuid::random(), "lock"),
      name_(stagedName(record_.id())) {
    try {
        writeDown(folder);
    } catch (const std::exception& error) {
        // A full or read-only library must not keep its recordings from being moved elsewhere: such an export goes
        // on unrecorded, and only a kill in its midst would leave its staged file behind.
        if (!isUnwritable(error))
            throw;
        logWarning("export", "the library cannot hold the record of a staged file: {}", error.what());
    }
}

void ExportStaging::writeDown(const Path& folder) {
    auto lease = library_.lease(record_);
    require(lease.has_value(), LocalLibraryError::storeUnavailable);
    ScopeExit discard([&] { bestEffort("export", [&] { library_.removeCreated(record_, *lease); }); });
    // Durable before the staged file can exist.
    lease->write(folder.native());
    lease->sync();
    library_.syncFolder(LibraryFolder::ExportLocks);
    discard.dismiss();
    lease_ = std::move(*lease);
}

ExportStaging::~ExportStaging() {
    if (lease_)
        bestEffort("export", [&] { library_.removeCreated(record_, lease_); });
}

void ExportStaging::removeAbandoned(const SafeLibraryPaths& library) {
    for (const auto& name : library.names(LibraryFolder::ExportLocks))
        bestEffort("export", [&] { settle(library, name); });
}

} // namespace orvane
