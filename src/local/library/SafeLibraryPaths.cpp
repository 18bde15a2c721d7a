/*
 * Opens, creates, moves and removes the library's files relative to an open descriptor of the root
 * folder, so that a path is not resolved anew for each step. Most calls go through openFolder(),
 * which opens a subfolder under the current attachment, and then act on a bare file name without
 * following links. The attachment is shared state behind a mutex, and reattach() swaps it when a
 * mount was lost. Stamps and identities tell whether a name still leads to the file that was
 * examined, and leases are locks on files, not their mere existence.
 */
#include "local/library/SafeLibraryPaths.h"

#include "base/Log.h"
#include "base/ScopeExit.h"
#include "base/Task.h"
#include "core/speakers/SpeakerError.h"
#include "local/library/DescriptorAudioFile.h"
#include "platform/files/Files.h"

#include <sys/statvfs.h>

#include <mutex>

namespace orvane {

namespace {

using enum LocalLibraryError;

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
// O_EXCL with O_CREAT fails on a name that exists in whatever form, even a dangling link, so
// creating never truncates or adopts a file.
constexpr int createFlags = O_CREAT | O_EXCL | O_NOFOLLOW;
// Of the file that writeCache() fills before it takes the name.
constexpr std::string_view temporaryPrefix = ".tmp-";

// A path that cannot be examined counts as no link, so callers need another step that reports the
// failure.
bool isLink(const Path& path) {
    std::error_code ignored;
    return std::filesystem::is_symlink(path, ignored);
}

// A link is refused with ELOOP, the errno of a link met where none is followed, so that it can be told from other
// refusals.
void refuseLinkIf(bool isLink) {
    if (isLink)
        throw SystemFailure(unsafePath, ELOOP);
}

// A name that does not exist passes.
void refuseLink(const FileDescriptor& folder, const std::string& name) {
    const auto status = statusAt(folder, name);
    refuseLinkIf(status && S_ISLNK(status->st_mode));
}

Path makeRoot(const Path& root) {
    require(!root.empty(), unsafePath);
    auto path = std::filesystem::absolute(root);
    if (!path.has_filename()) // With a slash at its end, a link would be followed.
        path = path.parent_path();
    // Only the last component is refused as a link, and before the folder is made. Links higher up
    // are resolved by canonical() below, which url() depends on when it compares a resolved path
    // with one built from the root.
    refuseLinkIf(isLink(path));
    makeFolders(path);
    return std::filesystem::canonical(path);
}

// A rename changes two folders, and each needs its own flush before the move is sure to survive a
// power loss.
void syncFolders(const FileDescriptor& source, const FileDescriptor& target) {
    failingAs(LocalLibraryError::storeUnavailable, [&] {
        source.sync();
        target.sync();
    });
}

// The folders that names() may list, and so the only ones that removeInterruptedWrites() can
// sweep. Audio is not among them.
bool isListable(LibraryFolder folder) {
    using enum LibraryFolder;
    return isOneOf(folder, CaptureJournals, CaptureChunks, CaptureStaging, CaptureFinals, SourceJournals,
                   SourceJournalPages, SourceChunks, SourceStaging, SourceFinals, PostSnapshots, ExportLocks);
}

// Only a name that is taken, or a link in its place, refuses a path that is made: any other failure, as of a full
// disk, is the store's, with its errno.
template <class Call>
auto creating(Call&& call) {
    try {
        return call();
    } catch (const std::system_error& error) {
        const int number = errnoOf(error);
        throw SystemFailure(isOneOf(number, EEXIST, ELOOP) ? unsafePath : storeUnavailable, number);
    }
}

void copyExactly(const FileDescriptor& source, std::int64_t bytes, const FileDescriptor& target,
                 const std::stop_token& stop) {
    std::string buffer(1 << 20, '\0');
    // The buffer shrinks only for the last piece, and the offset advances by its current size: 2.5
    // MiB is copied as 1 MiB, 1 MiB and 512 KiB, ending exactly at `bytes`. With 0 bytes nothing
    // is read.
    for (std::int64_t offset = 0; offset < bytes; offset += std::ssize(buffer)) {
        throwIfCancelled(stop);
        buffer.resize(static_cast<std::size_t>(std::min(std::ssize(buffer), bytes - offset)));
        // A short read means that the source ends before the promised length, so it is reported as
        // changed audio and not as a failure of the store.
        require(failingAs(storeUnavailable, [&] { return source.readAt(buffer, offset); }) == buffer.size(),
                changedAudio);
        target.write(buffer);
    }
}

// A regular file, opened without following a link, and its status. Fails as readHandle() does.
std::pair<FileDescriptor, struct stat> openRegular(const FileDescriptor& folder, const std::string& name, int access) {
    try {
        // Without O_NONBLOCK, opening a pipe for reading would wait for a writer. The type is then
        // checked on the descriptor, so it is that of the file actually opened, whatever happens
        // to the name.
        auto file = folder.openAt(name, access | O_NONBLOCK | O_NOFOLLOW);
        const auto status = file.status();
        require(S_ISREG(status.st_mode), unsafePath);
        return {std::move(file), status};
    } catch (const std::system_error& error) {
        const int number = errnoOf(error);
        throw SystemFailure(number == ELOOP ? unsafePath : number == ENOENT ? missingAudio : storeUnavailable, number);
    }
}

} // namespace

// The root folder as it is open now, and its status then.
struct SafeLibraryPaths::Attachment {
    FileDescriptor folder;
    struct stat status{};
};

// State that const methods can change, as they reach it through a pointer. The root path is set
// once in the constructor; the mutex guards the attachment pointer, while an Attachment itself is
// immutable and is replaced as a whole.
struct SafeLibraryPaths::Anchor {
    Path root;
    FaultPoints faults;
    std::mutex mutex;
    std::shared_ptr<const Attachment> attachment;
};

std::shared_ptr<const SafeLibraryPaths::Attachment> SafeLibraryPaths::attach(const Path& root) {
    // The status comes from the opened descriptor, so the two describe the same folder even if the
    // path is given to another one meanwhile.
    auto folder = failingAs(unsafePath, [&] { return FileDescriptor::open(root, folderFlags); });
    const auto status = folder.status();
    if (!FileOwnerAttribute::isSupported(folder))
        throw Error(storeUnavailable, ENOTSUP, "the library needs a file system with extended attributes");
    return std::make_shared<const Attachment>(std::move(folder), status);
}

SafeLibraryPaths::SafeLibraryPaths(const Path& root) : anchor_(std::make_shared<Anchor>()) {
    anchor_->root = makeRoot(root);
    anchor_->attachment = attach(anchor_->root);
    const auto& anchor = anchor_->attachment->folder;
    // Any permission bit of the group or of others triggers the change: 0755 has 0055 left under
    // the mask, 0700 has nothing. A failure is only logged, and the library opens all the same.
    if ((anchor_->attachment->status.st_mode & (S_IRWXG | S_IRWXO)) != 0 &&
        fchmod(anchor.get(), privateFolderMode) != 0)
        logWarning("library", "the library folder could not be made private");

    bool created = false;
    for (const auto folder : allCases<LibraryFolder>()) {
        created |= makeFolderAt(anchor, std::string(rawValue(folder)));
        // Opened only to prove that it is a real folder: a link or a file already at this name
        // makes the constructor throw.
        openFolder(folder);
    }
    // New folder entries are lost in a power cut until their parent is flushed; an existing
    // library needs no write here.
    if (created)
        anchor.sync();
    // SQLite opens its database and side files by path, so a link at one of these names would lead
    // it out of the library. Names that do not exist yet pass.
    for (const auto* suffix : {"", "-journal", "-wal", "-shm"})
        refuseLink(anchor, std::string(libraryDatabaseName) + suffix);
}

const Path& SafeLibraryPaths::root() const {
    return anchor_->root;
}

FaultPoints& SafeLibraryPaths::faults() const {
    return anchor_->faults;
}

// Hands out a counted reference, so the lock is held only for the copy and the descriptor stays
// open for a caller that is still using it when reattach() swaps in another.
std::shared_ptr<const SafeLibraryPaths::Attachment> SafeLibraryPaths::attached() const {
    const std::scoped_lock lock(anchor_->mutex);
    return anchor_->attachment;
}

dev_t SafeLibraryPaths::rootDevice() const {
    return attached()->status.st_dev;
}

// True only when this call put a new attachment in place. False means that the mount was not lost
// or that another caller was quicker, so it does not mean failure; a library that is still out of
// reach throws.
bool SafeLibraryPaths::reattach() const {
    const auto current = attached();
    if (!isOnCutOffMount(current->folder))
        return false;
    // A mount point left bare, or a dead mount still over it, is no library yet: its folders must be there.
    const auto reached = outcomeOf([&] {
        // Done without the lock, so that a slow mount does not hold up callers of attached().
        auto fresh = attach(root());
        for (const auto folder : allCases<LibraryFolder>())
            failingAs(unsafePath, [&] { fresh->folder.openAt(std::string(rawValue(folder)), folderFlags); });
        return fresh;
    });
    if (!reached) {
        logWarning("library", "the library folder is not back: {}", exceptionOf(reached.error()).what());
        // The caller gets ENOTCONN whatever went wrong; the actual cause is only in the log.
        throw SystemFailure(unsafePath, ENOTCONN);
    }
    auto fresh = *reached;
    const std::scoped_lock lock(anchor_->mutex);
    // Compares pointers: if the attachment is no longer the one found cut off, the fresh one is
    // dropped and its descriptor closes with it.
    if (anchor_->attachment != current)
        return false; // Another caller has just opened it again.
    anchor_->attachment = std::move(fresh);
    logWarning("library", "the library folder was reached again after its mount was lost");
    return true;
}

void SafeLibraryPaths::validateRootIdentity() const {
    struct stat status{};
    // Checks that the root path still leads to the folder held open. lstat() looks at a link
    // itself, so a link put in the folder's place does not match even when it points to the same
    // folder.
    require(lstat(root().c_str(), &status) == 0 && isSameFile(status, attached()->status), SpeakerError::invalidSource);
}

Path SafeLibraryPaths::url(const LibraryPath& path) const {
    auto full = root() / path.value();
    std::error_code failure;
    // The weak form also resolves a path whose file does not exist yet. The links are tested
    // before `failure` is, so a link is reported with ELOOP even when resolving failed too.
    const auto resolved = std::filesystem::weakly_canonical(full, failure);
    // A dangling link resolves to itself.
    refuseLinkIf(isLink(full) || isLink(full.parent_path()));
    // A folder that could not be looked at, as on a mount that was lost, is refused with the cause.
    if (failure)
        throw SystemFailure(unsafePath, failure.value());
    // The root is canonical, so a path with no link or dot component in it resolves to itself.
    require(resolved == full, unsafePath);
    return full;
}

FileDescriptor SafeLibraryPaths::readHandle(const LibraryPath& path) const {
    return openExisting(path, O_RDONLY);
}

FileDescriptor SafeLibraryPaths::updateHandle(const LibraryPath& path) const {
    return openExisting(path, O_RDWR);
}

FileDescriptor SafeLibraryPaths::openExisting(const LibraryPath& path, int access) const {
    return openRegular(openFolder(path.folder()), path.fileName(), access).first;
}

SafeLibraryPaths::HeldFolder::HeldFolder(const SafeLibraryPaths& paths, LibraryFolder folder) : folder_(folder) {
    // A folder that cannot be opened leaves the descriptor empty without an error. listedStamp()
    // then opens the folder itself, and the failure surfaces there, for the file concerned.
    if (auto opened = outcomeOf([&] { return paths.openFolder(folder); }))
        descriptor_ = std::move(*opened);
}

std::optional<LibraryFileStamp> SafeLibraryPaths::listedStamp(const LibraryPath& path, const HeldFolder* held) const {
    // The held descriptor serves only files of its own folder. It spares a listing from opening
    // the folder again for each file.
    const bool holds = held && held->folder_ == path.folder() && held->descriptor_;
    const auto opened = holds ? std::nullopt : std::optional(openFolder(path.folder()));
    const auto& folder = holds ? *held->descriptor_ : *opened;
    // An entry that is no regular file is refused before it is opened: opening a pipe or a device acts on it.
    if (!identityAt(folder, path.fileName()))
        return std::nullopt;
    faults().reach(FileSystemFault::listedEntryFound);
    const auto [file, status] = openRegular(folder, path.fileName(), O_RDONLY);
    const auto stamp = LibraryFileStamp::of(status, rootDevice());
    // The file was there but gives no stamp, which is an error, unlike the empty result for a
    // missing entry.
    require(stamp.has_value(), changedAudio);
    return stamp;
}

std::optional<FileIdentity> SafeLibraryPaths::entryIdentity(const LibraryPath& path) const {
    return identityAt(openFolder(path.folder()), path.fileName());
}

std::vector<std::string> SafeLibraryPaths::names(LibraryFolder folder) const {
    require(isListable(folder), unsafePath);
    return failingAs(unsafePath, [&] { return listFolder(openFolder(folder)); });
}

// Only a name that the library gives its own files counts: a file manager's notes in a folder are no recording.
bool SafeLibraryPaths::holdsSavedAudio() const {
    using enum LibraryFolder;
    const auto holdsOwnFile = [this](LibraryFolder folder) {
        // Lists the folder directly, because names() refuses Audio.
        const auto names = failingAs(unsafePath, [&] { return listFolder(openFolder(folder)); });
        return std::ranges::any_of(names, [&](const std::string& name) {
            // The constructor serves as the test: a name that LibraryPath rejects by throwing is
            // not counted.
            return outcomeOf([&] { return LibraryPath(fmt::format("{}/{}", rawValue(folder), name)); }).has_value();
        });
    };
    return std::ranges::any_of(std::array{Audio, SourceFinals, CaptureFinals, CaptureChunks, SourceChunks},
                               holdsOwnFile);
}

// Matches the pair of error and errno that refuseLinkIf(), openRegular() and creating() give for a
// link.
bool isRefusedLink(const std::exception& error) {
    return isError(error, unsafePath) && errnoOf(error) == ELOOP;
}

bool SafeLibraryPaths::isReadOnly() const {
    struct statvfs status{};
    // When the file system cannot be queried, the library counts as writable.
    return fstatvfs(attached()->folder.get(), &status) == 0 && (status.f_flag & ST_RDONLY) != 0;
}

std::optional<LibraryFileStamp> SafeLibraryPaths::findStamp(const FileDescriptor& file) const {
    return LibraryFileStamp::of(file, rootDevice());
}

std::optional<LibraryFileStamp> SafeLibraryPaths::findStampOfAnySize(const FileDescriptor& file) const {
    return LibraryFileStamp::ofAnySize(file, rootDevice());
}

// Differs from captureStamp() only in the error: a file without a stamp is an invalid source here
// and changed audio there.
LibraryFileStamp SafeLibraryPaths::stamp(const FileDescriptor& file) const {
    const auto found = findStamp(file);
    require(found.has_value(), SpeakerError::invalidSource);
    return *found;
}

LibraryFileStamp SafeLibraryPaths::captureStamp(const FileDescriptor& file) const {
    const auto found = findStamp(file);
    require(found.has_value(), changedAudio);
    return *found;
}

FileIdentity SafeLibraryPaths::identity(const FileDescriptor& file) const {
    const auto status = failingAs(unsafePath, [&] { return file.status(); });
    // One link exactly: a file with a second hard link could be altered under another name, and
    // one that was already removed has a count of 0.
    require(S_ISREG(status.st_mode) && status.st_nlink == 1, unsafePath);
    return identityOf(status);
}

bool SafeLibraryPaths::isUnchanged(const LibraryPath& path, const FileDescriptor& file,
                                   const LibraryFileStamp& stamp) const {
    // The first comparison catches writes to the open file, the second another file put under its
    // name. A file that yields no stamp never equals one, but a missing name throws from
    // readHandle() and does not return false.
    return findStamp(file) == stamp && findStamp(readHandle(path)) == stamp;
}

MeasuredAudio SafeLibraryPaths::measureAudio(const LibraryPath& path, const std::stop_token& stop) const {
    const auto file = readHandle(path);
    // Braced initializers run from left to right, so the stamp is taken before the file is hashed
    // and decoded. The check that follows then covers the whole reading; a stamp taken later would
    // miss a change made during the hash.
    MeasuredAudio measured{captureStamp(file), hashFile(file, stop), DescriptorAudioFile(file, stop).metadata()};
    require(isUnchanged(path, file, measured.stamp), changedAudio);
    return measured;
}

FileDescriptor SafeLibraryPaths::create(const LibraryPath& path, bool readable) const {
    const auto folder = openFolder(path.folder());
    return creating([&] { return folder.openAt(path.fileName(), createFlags | (readable ? O_RDWR : O_WRONLY)); });
}

void SafeLibraryPaths::syncFolder(LibraryFolder folder) const {
    failingAs(storeUnavailable, [&] { openFolder(folder).sync(); });
}

void SafeLibraryPaths::writeCache(std::string_view data, const LibraryPath& path) const {
    const auto folder = openFolder(path.folder());
    // The data is flushed before the rename and the folder after it, so a crash leaves the old
    // content or the new under the name, not a partial one.
    replaceIn(folder, data, path, true);
    failingAs(storeUnavailable, [&] { folder.sync(); });
}

// Swaps the content in one step for readers but flushes nothing, so a power loss may undo or
// damage it. syncCache() makes it durable later.
void SafeLibraryPaths::replaceCache(std::string_view data, const LibraryPath& path) const {
    replaceIn(openFolder(path.folder()), data, path, false);
}

void SafeLibraryPaths::syncCache(const LibraryPath& path) const {
    readHandle(path).sync();
    syncFolder(path.folder());
}

void SafeLibraryPaths::replaceIn(const FileDescriptor& folder, std::string_view data, const LibraryPath& path,
                                 bool durably) const {
    // The temporary file lies in the target's own folder, as a rename works only within one file
    // system. Its random name keeps writers at work on the same path apart.
    const auto temporary = fmt::format("{}{}", temporaryPrefix, Uuid::random());
    const auto file = creating([&] { return folder.openAt(temporary, createFlags | O_WRONLY); });
    // Armed only once the file exists, so a failed creation removes nothing. A failure of the
    // removal itself does not replace the error under way.
    ScopeExit discard([&] { bestEffort("library", [&] { removeFileAt(folder, temporary); }); });
    file.write(data);
    if (durably)
        file.sync();
    failingAs(unsafePath, [&] { renameReplacing(folder, temporary, folder, path.fileName()); });
    // After the rename the temporary name is gone and the data belongs to the target.
    discard.dismiss();
}

void SafeLibraryPaths::removeInterruptedWrites(LibraryFolder folder) const {
    const auto opened = openFolder(folder);
    // Matches by prefix alone, so it must not run beside a writer in this folder, whose rename
    // would then find its temporary file gone.
    for (const auto& name : names(folder))
        if (name.starts_with(temporaryPrefix))
            failingAs(unsafePath, [&] { removeFileAt(opened, name); });
}

void SafeLibraryPaths::cloneFile(const FileDescriptor& source, std::int64_t bytes, const LibraryPath& path,
                                 const std::stop_token& stop) const {
    const auto target = create(path, false);
    ScopeExit discard([&] { bestEffort("library", [&] { removeCreated(path, target); }); });
    // A clone takes the whole file, so it is tried only when the source is exactly `bytes` long.
    // Otherwise the first `bytes` are copied: a longer source is cut there, a shorter one fails
    // with changedAudio.
    if (faults().isArmed(FileSystemFault::cloneUnsupported) || source.size() != bytes || !tryClone(source, target))
        copyExactly(source, bytes, target, stop);
    target.sync();
    discard.dismiss();
    // The file is complete and kept by now, so a failed flush of the folder does not fail the
    // call. A caller that needs the entry to be durable must use syncFolder().
    bestEffort("library", [&] { syncFolder(path.folder()); });
}

void SafeLibraryPaths::move(const LibraryPath& from, const LibraryPath& to) const {
    const auto source = openFolder(from.folder());
    const auto target = openFolder(to.folder());
    failingAs(unsafePath, [&] {
        // A rename would move a link itself without complaint, so it is refused beforehand.
        refuseLink(source, from.fileName());
        renameExclusive(source, from.fileName(), target, to.fileName());
    });
    // From here on the file has its new name, even if the call fails. syncMove() repeats only the
    // flush; a second move() would not find the source.
    faults().reach(FileSystemFault::moveFlush);
    syncFolders(source, target);
}

void SafeLibraryPaths::syncMove(const LibraryPath& from, const LibraryPath& to) const {
    syncFolders(openFolder(from.folder()), openFolder(to.folder()));
}

void SafeLibraryPaths::remove(const LibraryPath& path) const {
    const auto folder = openFolder(path.folder());
    // A missing file is no error. Whatever regular file has the name is removed, with no check of
    // its identity, unlike in removeIdentified().
    if (identityAt(folder, path.fileName()))
        failingAs(unsafePath, [&] { removeFileAt(folder, path.fileName()); });
}

void SafeLibraryPaths::removeCreated(const LibraryPath& path, const FileDescriptor& handle) const {
    const auto status = failingAs(unsafePath, [&] { return handle.status(); });
    // Fails when the name now belongs to a file other than the one behind `handle`, which is left
    // in place. A name already gone counts as success.
    require(removeIdentified(path, identityOf(status)), unsafePath);
}

bool SafeLibraryPaths::removeIdentified(const LibraryPath& path, FileIdentity identity) const {
    return removeAt(openFolder(path.folder()), path.fileName(), identity);
}

void SafeLibraryPaths::removePostOwned(const LibraryPath& path, const Uuid& jobID, const Uuid& chunkID) const {
    // A missing file counts as removed, so a cleanup can be repeated. Otherwise the owner is read
    // first and the removal is tied to the identity of the file that carried it, so a replacement
    // put there in between is refused.
    if (hasEntry(path))
        require(removeIdentified(path, ownedIdentity(path, FileOwnerAttribute::postOwner, jobID, chunkID)), unsafePath);
}

void SafeLibraryPaths::removeSourceOwned(const LibraryPath& path, const Uuid& sessionID, const Uuid& artifactID) const {
    if (hasEntry(path))
        require(removeIdentified(path, ownedIdentity(path, FileOwnerAttribute::sourceOwner, sessionID, artifactID)),
                unsafePath);
}

void SafeLibraryPaths::validatePostOwner(const LibraryPath& path, const Uuid& jobID, const Uuid& chunkID) const {
    ownedIdentity(path, FileOwnerAttribute::postOwner, jobID, chunkID);
}

void SafeLibraryPaths::validateSourceOwner(const LibraryPath& path, const Uuid& sessionID,
                                           const Uuid& artifactID) const {
    ownedIdentity(path, FileOwnerAttribute::sourceOwner, sessionID, artifactID);
}

std::optional<FileDescriptor> SafeLibraryPaths::lease(const LibraryPath& path) const {
    return leaseAt(openFolder(path.folder()), path.fileName());
}

std::optional<FileDescriptor> SafeLibraryPaths::rootLease(const std::string& name) const {
    // A slash would let the name reach beyond the root folder itself.
    require(!name.contains('/'), unsafePath);
    return leaseAt(attached()->folder, name, true);
}

bool SafeLibraryPaths::isLeased(const LibraryPath& path) const {
    const auto folder = openFolder(path.folder());
    // Read-only, as flock() takes a lock whatever a file was opened for.
    const auto file = failingAs(unsafePath, [&]() -> std::optional<FileDescriptor> {
        try {
            return folder.openAt(path.fileName(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
        } catch (const std::system_error& error) {
            // No file means no lease, and unlike lease() this does not create one.
            if (errnoOf(error) == ENOENT)
                return std::nullopt;
            throw;
        }
    });
    if (!file)
        return false;
    require(S_ISREG(failingAs(unsafePath, [&] { return file->status(); }).st_mode), unsafePath);
    // Tests the lock by taking it. If that succeeds nobody held it, and closing `file` on return
    // gives it up again.
    return !failingAs(storeUnavailable, [&] { return file->tryLock(); });
}

void SafeLibraryPaths::removeFreeLease(const LibraryPath& path) const {
    removeFreeLeaseAt(openFolder(path.folder()), path.fileName(), false);
}

void SafeLibraryPaths::removeFreeRootLease(const std::string& name) const {
    require(!name.contains('/'), unsafePath);
    removeFreeLeaseAt(attached()->folder, name, true);
}

FileDescriptor SafeLibraryPaths::openFolder(LibraryFolder folder) const {
    const std::string name(rawValue(folder));
    // Fetched anew for each call, so the next call after a reattach() uses the new mount, while
    // the local reference keeps this descriptor open until openAt() is done.
    const auto anchor = attached();
    try {
        return anchor->folder.openAt(name, folderFlags);
    } catch (const std::system_error& error) {
        // Without following, a link to a folder is no folder either.
        if (errnoOf(error) == ENOTDIR)
            refuseLink(anchor->folder, name);
        throw SystemFailure(unsafePath, errnoOf(error));
    }
}

FileIdentity SafeLibraryPaths::identityOf(const struct stat& status) const {
    return FileIdentity::of(status, rootDevice());
}

std::optional<FileIdentity> SafeLibraryPaths::identityAt(const FileDescriptor& folder, const std::string& name) const {
    const auto status = failingAs(unsafePath, [&] { return statusAt(folder, name); });
    if (!status)
        return std::nullopt;
    // A link, a pipe or a folder at the name is refused and not reported as missing.
    require(S_ISREG(status->st_mode), unsafePath);
    return identityOf(*status);
}

bool SafeLibraryPaths::removeAt(const FileDescriptor& folder, const std::string& name, FileIdentity identity) const {
    return failingAs(unsafePath, [&] {
        const auto status = statusAt(folder, name);
        // Both early ends meet here: no entry gives true, as there is nothing left to remove, and
        // an entry with another identity gives false and stays.
        if (!status || identityOf(*status) != identity)
            return !status;
        require(S_ISREG(status->st_mode), unsafePath);
        removeFileAt(folder, name);
        return true;
    });
}

std::optional<FileDescriptor> SafeLibraryPaths::leaseAt(const FileDescriptor& folder, const std::string& name,
                                                        bool singleLink) {
    // Without O_EXCL, a lease file left behind by an ended process is reused. Its lock went with
    // that process, so the file alone blocks nobody.
    auto file = creating([&] { return folder.openAt(name, O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW); });
    const auto status = failingAs(unsafePath, [&] { return file.status(); });
    require(S_ISREG(status.st_mode) && (!singleLink || status.st_nlink == 1), unsafePath);
    // Nothing means that another holder has the lock. On success the returned descriptor is the
    // lease, which lasts until it is closed.
    if (!failingAs(storeUnavailable, [&] { return file.tryLock(); }))
        return std::nullopt;
    return file;
}

void SafeLibraryPaths::removeFreeLeaseAt(const FileDescriptor& folder, const std::string& name, bool singleLink) const {
    // Needed first, because leaseAt() would create the missing file only for it to be removed
    // again.
    if (!identityAt(folder, name))
        return;
    // The file is removed while its lock is held, so a lease in use is left alone without an
    // error. The identity check catches a name that was given to another file between the opening
    // and the removal.
    if (const auto held = leaseAt(folder, name, singleLink))
        require(removeAt(folder, name, identityOf(failingAs(unsafePath, [&] { return held->status(); }))), unsafePath);
}

FileIdentity SafeLibraryPaths::ownedIdentity(const LibraryPath& path, const FileOwnerAttribute& kind, const Uuid& owner,
                                             const Uuid& item) const {
    // Owner mark and identity are read through one descriptor, so both belong to the same file,
    // and the caller can act on that identity later.
    const auto file = readHandle(path);
    kind.requireMatch(file, owner, item.string());
    return identityOf(file.status());
}

} // namespace orvane
