#pragma once

#include "base/Uuid.h"
#include "platform/files/FileDescriptor.h"

#include <string_view>

namespace orvane {

// The extended attribute that marks a file as made by us for one owner, so that nobody else's file is ever reused or
// removed. Every failure gives false.
class FileOwnerAttribute {
public:
    static const FileOwnerAttribute postOwner;
    static const FileOwnerAttribute sourceOwner;
    static const FileOwnerAttribute speakerModelOwner;

    // Whether the file system of `file` has extended attributes.
    static bool isSupported(const FileDescriptor& file);

    // Never replaces a mark. It moves the file's change time, so mark before stamping.
    [[nodiscard]] bool create(const FileDescriptor& file, const Uuid& owner, std::string_view item) const;
    bool matches(const FileDescriptor& file, const Uuid& owner, std::string_view item) const;
    // The same as failures: LocalLibraryError::unsafePath for a file that is marked already or not as asked, and
    // storeUnavailable, with the errno, for a file system that fails, so that a disk that is full or failing is not
    // taken for a file that is not ours.
    void mark(const FileDescriptor& file, const Uuid& owner, std::string_view item) const;
    void requireMatch(const FileDescriptor& file, const Uuid& owner, std::string_view item) const;

private:
    bool createOrThrow(const FileDescriptor& file, const Uuid& owner, std::string_view item) const;
    bool matchesOrThrow(const FileDescriptor& file, const Uuid& owner, std::string_view item) const;

    constexpr explicit FileOwnerAttribute(std::string_view word) : word_(word) {}

    std::string name() const;
    std::string legacyName() const;

    std::string_view word_;
};

} // namespace orvane
