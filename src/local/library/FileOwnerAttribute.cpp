/*
 * Marks a file as belonging to an owner and an item by means of a file attribute, and later tests
 * that mark. create() and matches() answer false on a system error, while mark() and
 * requireMatch() run the same steps but throw, telling a failed access from a mark that is refused
 * or wrong.
 */
#include "local/library/FileOwnerAttribute.h"

#include "base/Error.h"
#include "local/library/LocalLibraryError.h"

#include <system_error>

namespace orvane {

namespace {

constexpr std::size_t maximumValueBytes = 128;

std::string markOf(const Uuid& owner, std::string_view item) {
    return fmt::format("{}/{}", owner, item);
}

} // namespace

constinit const FileOwnerAttribute FileOwnerAttribute::postOwner("post-owner");
constinit const FileOwnerAttribute FileOwnerAttribute::sourceOwner("source-owner");
constinit const FileOwnerAttribute FileOwnerAttribute::speakerModelOwner("speaker-model-owner");

// Reading one attribute serves as the probe. Only ENOTSUP means no; another system error still
// counts as supported.
bool FileOwnerAttribute::isSupported(const FileDescriptor& file) {
    try {
        file.attribute(sourceOwner.name());
        return true;
    } catch (const std::system_error& error) {
        return errnoOf(error) != ENOTSUP;
    }
}

bool FileOwnerAttribute::create(const FileDescriptor& file, const Uuid& owner, std::string_view item) const {
    try {
        return createOrThrow(file, owner, item);
    } catch (const std::system_error&) {
        return false;
    }
}

bool FileOwnerAttribute::matches(const FileDescriptor& file, const Uuid& owner, std::string_view item) const {
    try {
        return matchesOrThrow(file, owner, item);
    } catch (const std::system_error&) {
        return false;
    }
}

void FileOwnerAttribute::mark(const FileDescriptor& file, const Uuid& owner, std::string_view item) const {
    require(failingAs(LocalLibraryError::storeUnavailable, [&] { return createOrThrow(file, owner, item); }),
            LocalLibraryError::unsafePath);
}

void FileOwnerAttribute::requireMatch(const FileDescriptor& file, const Uuid& owner, std::string_view item) const {
    require(failingAs(LocalLibraryError::storeUnavailable, [&] { return matchesOrThrow(file, owner, item); }),
            LocalLibraryError::unsafePath);
}

bool FileOwnerAttribute::createOrThrow(const FileDescriptor& file, const Uuid& owner, std::string_view item) const {
    // A file that carries a mark under the legacy name is not marked again, even for the same
    // owner.
    return !file.attribute(legacyName()) && file.createAttribute(name(), markOf(owner, item));
}

bool FileOwnerAttribute::matchesOrThrow(const FileDescriptor& file, const Uuid& owner, std::string_view item) const {
    // The legacy name is read only when the current one is absent, so a wrong current mark is not
    // rescued by a right legacy one. With neither, the comparison is false and value->size() is
    // not reached.
    const auto value = file.attribute(name()).or_else([&] { return file.attribute(legacyName()); });
    return value == markOf(owner, item) && value->size() <= maximumValueBytes;
}

std::string FileOwnerAttribute::name() const {
    return fmt::format("ai.zuro.orvane.{}", word_);
}

std::string FileOwnerAttribute::legacyName() const {
    return fmt::format("app.orvane.{}", word_);
}

} // namespace orvane
