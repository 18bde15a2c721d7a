#pragma once

#include "platform/files/Files.h"

#include <span>
#include <string_view>

namespace orvane {

// A private temporary folder for recordings that another program hands over in a drop. It goes with the object.
// Making it or a destination fails with std::system_error.
class MemoStaging {
public:
    MemoStaging() : folder_("OrvaneMemo-") {}

    const Path& directory() const { return folder_.path(); }
    // A new, empty folder inside it, so that files of one name from different senders do not collide.
    Path destination() const;
    // Whether `file` is audio by name and, links resolved, a regular file directly in one of our destinations.
    bool accepts(const Path& file, const Path& destination) const;

    // In lower case, without the dot.
    static std::span<const std::string_view> audioExtensions();
    static bool isAudio(const Path& file);

private:
    TemporaryFolder folder_;
};

} // namespace orvane
