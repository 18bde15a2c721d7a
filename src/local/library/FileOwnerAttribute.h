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

private:
    constexpr explicit FileOwnerAttribute(std::string_view word) : word_(word) {}

    std::string name() const;
    std::string legacyName() const;

    std::string_view word_;
};

} // namespace orvane
