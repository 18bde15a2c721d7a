/*
 * Builds a model in a work folder below the root, checks it there and then renames it into place.
 * An install fills the work folder from a download or a local copy, unpacks the archive if the
 * model has one, hashes the result and swaps it for the folder that stood there before. Work
 * folders lie in the same root as the installed models because a rename cannot cross file systems.
 * The store keeps no list of its own, so whether a model is present is read from the disk at every
 * call.
 */
#include "local/speech/ModelStore.h"

#include "base/ContentMismatch.h"
#include "core/live/RealtimeError.h"
#include "platform/files/Bzip2Reader.h"
#include "platform/files/Files.h"

namespace orvane {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view workPrefix = ".work-";
constexpr std::int64_t extractionBytes = 256 << 10;

// Looks at the path itself and not at a link's target, so a symbolic link in place of the model's
// folder, or of the folder directly above a file, is refused. For a file named "a/b" that is
// folder/a.
void validateFolders(const ModelPackage& model, const Path& folder) {
    require(fs::is_directory(fs::symlink_status(folder)), ModelDownloadError::length);
    for (const ModelFile& file : model.files)
        require(fs::is_directory(fs::symlink_status((folder / file.name).parent_path())), ModelDownloadError::length);
}

// The type is tested first because file_size throws for a missing path. cmp_equal compares signed
// with unsigned by value, so a negative size matches nothing.
bool isPlainFile(const Path& path, std::int64_t size) {
    return fs::is_regular_file(fs::symlink_status(path)) && std::cmp_equal(fs::file_size(path), size);
}

FileDescriptor openFile(const Path& path) {
    return FileDescriptor::open(path, O_RDONLY | O_NOFOLLOW);
}

// O_EXCL makes an existing target an error, so two entries with one name fail instead of
// overwriting each other.
FileDescriptor createFile(const Path& path) {
    makeFolders(path.parent_path());
    return FileDescriptor::open(path, O_RDWR | O_CREAT | O_EXCL);
}

void verify(const ModelPackage& model, const Path& folder, const std::stop_token& stop) {
    require(model.hasDigests(), RealtimeError::unavailable);
    validateFolders(model, folder);
    for (const ModelFile& file : model.files) {
        const Path path = folder / file.name;
        require(isPlainFile(path, file.size), RealtimeError::unavailable);
        requireMatch(hasContent(openFile(path), file.size, file.sha256, stop), RealtimeError::unavailable);
    }
}

// The catalogue says where each member lies, so no name or size is ever taken from the archive.
void unpack(const ModelPackage& model, const Path& archive, const Path& folder, const std::stop_token& stop) {
    requireMatch(hasContent(openFile(archive), model.archive->size, model.archive->sha256, stop),
                 ModelDownloadError::response);
    Bzip2Reader reader(archive);
    std::vector<char> buffer(extractionBytes);
    std::int64_t position = 0;
    // The returned view points into `buffer` and holds until the next call. A read may give less
    // than was asked, so callers loop on `position`; an archive that ends early gives 0 and fails
    // here instead of looping for ever.
    const auto readUpTo = [&](std::int64_t end) {
        throwIfCancelled(stop);
        const std::size_t count =
            reader.read({buffer.data(), static_cast<std::size_t>(std::min(end - position, extractionBytes))});
        require(count > 0, ModelDownloadError::length);
        position += static_cast<std::int64_t>(count);
        return std::string_view(buffer.data(), count);
    };
    // The reader moves only forward, so members must be listed by rising offset and must not
    // overlap. From position 512 to an offset of 1536, 1024 bytes are read and dropped.
    for (const ModelFile& member : model.files) {
        const std::int64_t offset = member.offset.value();
        while (position < offset)
            readUpTo(offset);
        const auto file = createFile(folder / member.name);
        while (position < offset + member.size)
            file.write(readUpTo(offset + member.size));
        file.sync();
    }
}

} // namespace

// An empty list is tested apart, since all_of is true for it. A path that cannot be examined
// counts as absent.
bool ModelStore::holds(const ModelPackage& model) const {
    std::error_code ignored;
    return !model.files.empty() && std::ranges::all_of(model.files, [&](const ModelFile& file) {
        return fs::exists(root_ / model.package / file.name, ignored);
    });
}

Path ModelStore::verified(const ModelPackage& model, const std::stop_token& stop) const {
    verify(model, root_ / model.package, stop);
    return root_ / model.package;
}

void ModelStore::install(const ModelPackage& model, const std::optional<Path>& source, const Progress& progress,
                         const std::stop_token& stop) const {
    require(model.hasDigests() && (source || !model.url.empty()), ModelDownloadError::unpublished);
    makeFolders(root_);
    const TemporaryFolder work(workPrefix, root_);
    const Path built = work / "model";

    std::int64_t completed = 0;
    int reported = 0;
    // Percentages only rise, so a retry that starts again with fewer bytes stays silent until it
    // passes the last value. With a download size of 400, a finished file of 300 and 50 bytes of
    // the next give 350 * 100 / 400 = 87.
    const auto report = [&](std::int64_t bytes) {
        if (const auto percent = static_cast<int>((completed + bytes) * 100 / model.downloadSize()); percent > reported)
            progress(reported = percent);
    };
    const auto obtain = [&](const std::optional<Path>& local, const std::string& url, const Path& target,
                            std::int64_t size) {
        const auto file = createFile(target);
        if (local) {
            require(isPlainFile(*local, size), ModelDownloadError::length);
            cloneOrCopy(openFile(*local), file, stop);
        } else {
            downloader_.download(model, url, file, size, report, stop);
        }
        file.sync();
        // A local copy reports nothing on its way, so it is counted here. The size joins
        // `completed` afterwards, or this file would count twice.
        report(size);
        completed += size;
    };

    if (model.archive) {
        obtain(source, model.url, work / "download", model.archive->size);
        unpack(model, work / "download", built, stop);
    } else {
        if (source)
            validateFolders(model, *source);
        for (const ModelFile& file : model.files)
            obtain(source.transform([&](const Path& folder) { return folder / file.name; }),
                   model.url + file.remoteName.value_or(file.name), built / file.name, file.size);
    }
    verify(model, built, stop);
    // The last point at which a stop is heeded. After it the old folder must go first, since a
    // rename cannot replace a folder that still has files.
    throwIfCancelled(stop);
    remove(model);
    fs::rename(built, root_ / model.package);
}

void ModelStore::remove(const ModelPackage& model) const {
    // With an empty name the path would be the root itself, and the whole store would be moved
    // away.
    if (model.package.empty() || !fs::exists(fs::symlink_status(root_ / model.package)))
        return;
    // Moved aside first, so that no half of a model stays under its name.
    const TemporaryFolder work(workPrefix, root_);
    fs::rename(root_ / model.package, work / "removed");
    fs::remove_all(work / "removed");
}

void ModelStore::removeWorkFolders() const {
    if (!fs::exists(root_))
        return;
    for (const std::string& name : listFolder(FileDescriptor::open(root_, O_RDONLY | O_DIRECTORY)))
        if (name.starts_with(workPrefix))
            fs::remove_all(root_ / name);
}

} // namespace orvane
