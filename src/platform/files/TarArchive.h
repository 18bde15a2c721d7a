#pragma once

#include "base/Enum.h"
#include "platform/files/FileDescriptor.h"

#include <stop_token>

namespace orvane {

ORVANE_ENUM(ArchiveError, malformed, unsupportedMember, leavesFolder, duplicateMember);

// Unpacks a ustar archive into the empty folder `into`. Only folders, regular files and relative symbolic links
// that stay inside are accepted; anything else (absolute names, "..", hard links, devices, pipes, extensions)
// fails the whole archive. No link is ever followed while unpacking, and links are made last, once every file is
// in place. Files keep their execute bits; nothing becomes writable by others. On failure, what was unpacked
// stays in `into` for the caller to remove.
void unpackTar(const FileDescriptor& archive, const Path& into, const std::stop_token& stop = {});

} // namespace orvane
