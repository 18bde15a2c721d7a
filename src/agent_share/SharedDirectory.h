#pragma once

#include "platform/files/FileDescriptor.h"

#include <functional>
#include <optional>

// The directory in which the application and orvane-mcp meet. See docs/formats/agent-share.md.
namespace orvane {

// Found from HOME alone, since agents often start servers without the XDG variables. It need not exist.
// Nothing in a build that was configured without one.
std::optional<Path> sharedDirectory();

// The orvane-mcp of this installation, beside this program: the only peer that live sockets serve.
Path mcpProgram();
// Whether that file is there and may be run.
bool hasRunnableMcpProgram();
// The program that agents are told to start: mcpProgram() when it can be run, else where installing this build
// to its own prefix puts it.
Path agentProgram();

// Never follows a link in place of the directory. Fails with std::system_error.
FileDescriptor openSharedDirectory(const Path& directory);
// Fails with std::system_error unless a file can be made and written in the directory, as a publication must.
void checkWritable(const Path& directory);
// Whether the directory is on a file system mounted read-only, where nothing can be changed. False where that cannot
// be told.
bool isOnReadOnlyMount(const Path& directory);

// Moves the entry `name` of `folder`, a folder of the shared directory, into the folder of withdrawn files: out of
// agents' reach at once, where removing a large file may take seconds. An entry that is already gone counts as moved.
// Fails with std::system_error.
void withdrawEntry(const Path& directory, const FileDescriptor& folder, const std::string& name);
// Removes what was withdrawn. Blocking; a failure is only logged.
void removeWithdrawn(const Path& directory);

// Held by the application for as long as it runs, so that orvane-mcp can tell a store that is being replaced from one
// that a kill left missing, and live audio that is served from live audio that a kill left behind. A missing lock file
// is put in place already locked. Waits a moment for an orvane-mcp that is looking. Fails with std::system_error.
FileDescriptor holdApplicationPresence(const Path& directory);
// Whether `lock`, got from holdApplicationPresence(), is still the lock file in place: a tidying tool may remove it.
bool holdsPresence(const Path& directory, const FileDescriptor& lock);
// False only where this process has proved that no application runs: a lock file that is missing, or that cannot be
// locked, proves nothing.
bool applicationRuns(const Path& directory);
// Runs `step` while it holds that proof, before which no application can start. Whether it ran; never waits.
bool ifNoApplicationRuns(const Path& directory, const std::function<void()>& step);

} // namespace orvane
