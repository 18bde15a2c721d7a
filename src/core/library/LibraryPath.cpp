/*
 * Parses a library path and refuses whatever is not a known folder, a UUID and an extension which
 * that folder allows. Building a path from its parts and reading one from JSON both go through the
 * parsing constructor, so they meet the same checks.
 */
#include "core/library/LibraryPath.h"

#include "base/Json.h"
#include "base/Text.h"

namespace orvane {

namespace {

bool allowsExtension(LibraryFolder folder, std::string_view extension) {
    using enum LibraryFolder;
    switch (folder) {
    case Audio:
    case Staging:
    case PostSnapshots:
        return std::ranges::count(libraryAudioExtensions, extension) > 0;
    case Waveforms:
    case CaptureJournals:
    case SourceJournals:
    case SourceJournalPages:
        return extension == "json";
    case CaptureChunks:
    case CaptureStaging:
    case SourceChunks:
    case SourceStaging:
        return extension == "caf";
    case CaptureLocks:
    case PostLocks:
    case ImportLocks:
    case ExportLocks:
        return extension == "lock";
    case CaptureFinals:
        return extension == "m4a";
    case SourceFinals:
        return isOneOf(extension, "caf", "m4a");
    case PostAudio:
        return extension == "wav";
    // No extension is allowed here, so a LibraryPath cannot name a file in this folder.
    case Quarantine:
        break;
    }
    return false;
}

} // namespace

LibraryPath::LibraryPath(std::string_view value) : value_(value) {
    const auto components = text::split(value, "/");
    // Audio/../x.wav has three components and fails, which keeps a path from climbing out of its
    // folder.
    require(components.size() == 2, AudioDomainError::invalidPath);
    const auto name = text::split(components[1], ".");
    // Exactly one dot may occur, and extension() relies on this when it cuts at the first.
    require(name.size() == 2, AudioDomainError::invalidPath);
    const auto folder = fromRawValue<LibraryFolder>(components[0]);
    const auto id = Uuid::parse(name[0]);
    // Both optionals must be tested before they are dereferenced, here and below.
    require(folder && id && allowsExtension(*folder, name[1]), AudioDomainError::invalidPath);
    folder_ = *folder;
    id_ = *id;
}

LibraryPath::LibraryPath(LibraryFolder folder, const Uuid& id, std::string_view extension)
    : LibraryPath(fmt::format("{}/{}.{}", rawValue(folder), id, extension)) {}

Json LibraryPath::toJson() const {
    return value_;
}

LibraryPath LibraryPath::fromJson(const Json& json) {
    return LibraryPath(orvane::fromJson<std::string>(json));
}

} // namespace orvane
