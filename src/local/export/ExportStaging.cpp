#include "local/export/ExportStaging.h"

#include "base/Log.h"
#include "base/ScopeExit.h"
#include "base/Text.h"
#include "base/Worker.h"
#include "core/providers/Url.h"
#include "local/library/LocalLibraryError.h"
#include "platform/files/Files.h"

#include <unistd.h>

#include <charconv>
#include <climits>

namespace orvane {

namespace {

// Opened only to be walked through, which needs no right to list it.
constexpr int passageFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW;

constexpr std::string_view recordHeading = "orvane-export 2";
// A record holds a path and a name, and a few numbers.
constexpr std::size_t recordLimit = 4 * PATH_MAX;

std::string stagedName(const Uuid& id) {
    return fmt::format(".orvane-export-{}", id);
}

// One entry a line. A line cut short by a kill, which has no end, was never written.
std::string escaped(std::string_view text) {
    std::string result;
    for (const char c : text) {
        if (c == '%' || c == '\n' || c == '\0')
            result += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        else
            result += c;
    }
    return result;
}

std::string fileEntry(std::string_view key, const ExportedFile& file) {
    return fmt::format("{} {} {} {} {}\n", key, file.inode, file.bytes, file.modified.tv_sec, file.modified.tv_nsec);
}

std::optional<ExportedFile> parsedFile(std::string_view value) {
    const auto pieces = text::split(value, " ");
    if (pieces.size() != 4)
        return std::nullopt;
    std::array<std::int64_t, 4> numbers{};
    for (std::size_t index = 0; index < numbers.size(); ++index) {
        const auto& piece = pieces[index];
        if (piece.empty() || std::from_chars(piece.data(), piece.data() + piece.size(), numbers[index]).ptr !=
                                 piece.data() + piece.size())
            return std::nullopt;
    }
    return ExportedFile{static_cast<ino_t>(numbers[0]),
                        static_cast<off_t>(numbers[1]),
                        {static_cast<time_t>(numbers[2]), static_cast<long>(numbers[3])}};
}

void removeName(const FileDescriptor& folder, const std::string& name) {
    if (unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        throw std::system_error(errno, std::generic_category(), "unlinkat");
}

void syncFolder(const FileDescriptor& folder) {
    bestEffort("export", [&] { folder.openAt(".", O_RDONLY | O_DIRECTORY).sync(); });
}

// What an earlier version left: its record does not say what the names hold, and either may be the user's file. They
// stay, and are named.
std::vector<std::string> leftByFolderOnly(const FileDescriptor& folder, const std::string& staged) {
    std::vector<std::string> left;
    for (const auto& name : {staged, ExportStaging::keptNameOf(staged)})
        if (const auto entry = statusAt(folder, name); entry && S_ISREG(entry->st_mode))
            left.push_back(name);
    return left;
}

// Puts back what the export replaced, unless it stands, and removes what is left of it. Nothing that may be the
// user's file is removed, but what it replaced once it stands, or a second name of the file in the target's place.
// Returns the name that still holds the user's file, where the target's place has another.
std::optional<std::string> settleNames(const FileDescriptor& folder, const ExportRecord& record,
                                       const std::string& staged) {
    const auto kept = ExportStaging::keptNameOf(staged);
    const auto& target = record.target;
    const auto at = [&](const std::string& name) { return statusAt(folder, name); };
    const auto holdsReplaced = [&](const std::string& name) {
        return record.replaced && record.replaced->isAt(at(name));
    };
    const auto holdsProduced = [&](const std::string& name) {
        return record.produced && record.produced->isAt(at(name));
    };
    if (!record.delivered) {
        const auto replacedAt = holdsReplaced(staged) ? std::optional(staged)
                                : holdsReplaced(kept) ? std::optional(kept)
                                                      : std::nullopt;
        if (holdsProduced(target)) {
            if (replacedAt)
                renameReplacing(folder, *replacedAt, folder, target);
            else if (!record.replaced)
                renameExclusive(folder, target, folder, staged);
            // Otherwise what it replaced is gone for good, and the export is what is left in its place.
        } else if (replacedAt && !at(target)) {
            renameExclusive(folder, *replacedAt, folder, target);
        }
        syncFolder(folder);
    }
    std::optional<std::string> left;
    const auto inPlace = at(target);
    for (const auto& name : {staged, kept}) {
        const auto entry = at(name);
        if (!entry)
            continue;
        if (holdsReplaced(name)) {
            if (record.delivered || (inPlace && isSameFile(*entry, *inPlace)))
                removeName(folder, name);
            else
                left = name;
        } else if (holdsProduced(name) || (name == staged && !record.produced && !S_ISDIR(entry->st_mode))) {
            // Nothing but what the export made is ever under the staged name before it is complete: a second name
            // or a link that another program put there is only taken away.
            removeName(folder, name);
        }
    }
    return left;
}

// Settles the export that the record held at `path` names, and removes the record where nothing of the export's is
// left. Returns the user's files that are left under one of its names.
std::vector<KeptExportFile> settleRecord(const SafeLibraryPaths& library, const LibraryPath& path,
                                         const FileDescriptor& held, const ExportRecord& record) {
    FileDescriptor folder;
    try {
        folder = openPassage(record.folder);
    } catch (const std::system_error& error) {
        // A folder that is no longer there holds nothing of ours either. A link on the way, which the walk reports as
        // no folder, keeps the record until the folder is found again.
        if (errnoOf(error) != ENOENT)
            throw;
        library.removeCreated(path, held);
        return {};
    }
    const auto staged = stagedName(path.id());
    std::vector<KeptExportFile> kept;
    if (record.folderOnly) {
        for (const auto& name : leftByFolderOnly(folder, staged))
            kept.push_back({record.folder / name, false});
    } else if (const auto left = settleNames(folder, record, staged)) {
        // It stays, and is named at every open, until its place is free again or the user has moved it.
        return {{record.folder / *left, true}};
    }
    library.removeCreated(path, held);
    return kept;
}

} // namespace

bool ExportedFile::isAt(const std::optional<struct stat>& entry) const {
    return entry && S_ISREG(entry->st_mode) && entry->st_ino == inode && entry->st_size == bytes &&
           entry->st_mtim.tv_sec == modified.tv_sec && entry->st_mtim.tv_nsec == modified.tv_nsec;
}

std::string ExportRecord::header() const {
    auto text = fmt::format("{}\nfolder {}\ntarget {}\n", recordHeading, escaped(folder.native()), escaped(target));
    if (replaced)
        text += fileEntry("replaced", *replaced);
    return text;
}

std::optional<ExportRecord> ExportRecord::parse(std::string_view text) {
    ExportRecord record;
    if (text.starts_with('/')) {
        record.folder = Path(std::string(text));
        record.folderOnly = true;
        return record;
    }
    auto lines = text::split(text, "\n");
    // What follows the last end of a line was cut short.
    lines.pop_back();
    // The first lines are written at once, before the staged file can exist: cut short, they name nothing.
    if (lines.empty() && recordHeading.starts_with(text))
        return std::nullopt;
    require(!lines.empty() && lines.front() == recordHeading, LocalLibraryError::storeUnavailable);
    std::optional<std::string> folder;
    std::optional<std::string> target;
    for (const auto& line : std::span(lines).subspan(1)) {
        const auto space = line.find(' ');
        const auto key = line.substr(0, space);
        const auto value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (key == "folder")
            folder = percentDecoded(value);
        else if (key == "target")
            target = percentDecoded(value);
        else if (key == "replaced")
            record.replaced = parsedFile(value);
        else if (key == "produced")
            record.produced = parsedFile(value);
        else if (key == "delivered")
            record.delivered = true;
    }
    if (!folder || !target)
        return std::nullopt;
    require(folder->starts_with('/') && !target->empty() && !target->contains('/'),
            LocalLibraryError::storeUnavailable);
    record.folder = *folder;
    record.target = *target;
    return record;
}

FileDescriptor openPassage(const Path& folder, const std::function<void(const FileDescriptor&)>& onEach) {
    auto passage = FileDescriptor::open("/", passageFlags);
    for (const auto& piece : folder.relative_path()) {
        passage = passage.openAt(piece, passageFlags);
        if (onEach)
            onEach(passage);
    }
    return passage;
}

ExportStaging::ExportStaging(SafeLibraryPaths library, const Path& folder, const std::string& target,
                             const std::optional<struct stat>& replaced)
    : library_(std::move(library)),
      recordPath_(LibraryFolder::ExportLocks, Uuid::random(), "lock"),
      record_{.folder = folder, .target = target, .replaced = replaced.transform(ExportedFile::of)},
      name_(stagedName(recordPath_.id())) {
    try {
        writeDown();
    } catch (const std::exception& error) {
        // A full or read-only library must not keep its recordings from being moved elsewhere: such an export goes
        // on unrecorded.
        if (!isUnwritable(error))
            throw;
        logWarning("export", "the library cannot hold the record of a staged file: {}", error.what());
    }
}

void ExportStaging::writeDown() {
    auto lease = library_.lease(recordPath_);
    require(lease.has_value(), LocalLibraryError::storeUnavailable);
    ScopeExit discard([&] { bestEffort("export", [&] { library_.removeCreated(recordPath_, *lease); }); });
    // Durable before the staged file can exist.
    lease->write(record_.header());
    lease->sync();
    library_.syncFolder(LibraryFolder::ExportLocks);
    discard.dismiss();
    lease_ = std::move(*lease);
}

void ExportStaging::append(std::string_view entry) {
    if (!lease_)
        return;
    lease_.write(entry);
    lease_.sync();
}

void ExportStaging::noteProduced(const struct stat& staged) {
    record_.produced = ExportedFile::of(staged);
    append(fileEntry("produced", *record_.produced));
}

void ExportStaging::noteDelivered() {
    append("delivered\n");
    record_.delivered = true;
}

void ExportStaging::settle(const FileDescriptor& folder) {
    if (const auto left = settleNames(folder, record_, name_)) {
        logError("export", "the file that an export was to replace is kept as {}, as another has taken its place",
                 *left);
        return;
    }
    settled_ = true;
}

ExportStaging::~ExportStaging() {
    if (lease_ && settled_)
        bestEffort("export", [&] { library_.removeCreated(recordPath_, lease_); });
}

std::vector<KeptExportFile> ExportStaging::settleAbandoned(const SafeLibraryPaths& library) {
    // A folder on a mount that does not answer would keep the open waiting: the open goes on without what is left.
    const auto deadline = std::chrono::steady_clock::now() + folderPatience;
    std::vector<KeptExportFile> kept;
    for (const auto& fileName : library.names(LibraryFolder::ExportLocks)) {
        bestEffort("export", [&] {
            const LibraryPath path(fmt::format("{}/{}", rawValue(LibraryFolder::ExportLocks), fileName));
            auto held = library.lease(path);
            if (!held)
                return; // Its export is still running, in another process, or a call of ours waits on its folder.
            const auto record = ExportRecord::parse(held->readAll(recordLimit));
            if (!record) {
                // Taken, or cut short, before anything was written down, so before the staged file could exist.
                library.removeCreated(path, *held);
                return;
            }
            const auto patience = deadline - std::chrono::steady_clock::now();
            if (patience <= Duration::zero())
                return;
            // The call holds the record until it ends, also once the open has gone on without it: an export is
            // settled by one at a time.
            const auto settled = callWithin(patience, [library, path, held = std::move(*held), record = *record] {
                return settleRecord(library, path, held, record);
            });
            if (!settled) {
                logWarning("export", "the folder of an export does not answer: it is settled once it does, or later");
                return;
            }
            kept.insert(kept.end(), settled->begin(), settled->end());
        });
    }
    return kept;
}

} // namespace orvane
