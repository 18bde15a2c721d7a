#pragma once

#include "platform/files/FileDescriptor.h"

// The room that the shared directory's disk keeps free, whatever fills it: the access log's next lines, and what the
// next publication writes beside the live store before its commit empties into it. The audio copies and the agents'
// clips take only what is left beyond it.
namespace orvane::sharedRoom {

// Asked of the disk while a store is built, beyond its own size.
inline constexpr std::int64_t storeSlack = 1 << 20;

// A publication that changes up to this part of the store fits in what is kept free beside it.
inline constexpr std::int64_t updatedShare = 8;
// What is kept free beside a store of `storeBytes`.
std::int64_t keptFree(std::int64_t storeBytes);
// The size of the live store, 0 where there is none. Blocking.
std::int64_t storeBytes(const Path& directory);
// keptFree() of the live store, or of none. Blocking.
std::int64_t keptFree(const Path& directory);
// The free bytes of the shared directory's disk. Fails with std::system_error.
std::int64_t available(const Path& directory);
// The most free bytes that the disk could ever have beside the live store and its log: all of the disk that the
// user may fill, less what they take. Fails with std::system_error.
std::int64_t mostAvailable(const Path& directory);
// Whether the disk has less free than keptFree(directory), as when something else has filled it. False when the disk
// cannot be measured.
bool isShort(const Path& directory);

// How the disk stands beside the live store.
struct Shortfall {
    std::int64_t available = 0;
    std::int64_t storeBytes = 0;
    // How much more it must have free for it not to be short; 0 where it is not.
    std::int64_t shortBy = 0;
};
// Fails with std::system_error.
Shortfall shortfall(const Path& directory);

// As the user is told to free it: in megabytes to a tenth, rounded up, so that freeing as much is enough.
std::string megabytes(std::int64_t bytes);

} // namespace orvane::sharedRoom
