#pragma once

#include "platform/files/FileDescriptor.h"

// The room that the shared directory's disk keeps free, whatever fills it: the access log's next lines, and the next
// publication's store beside the live one. The audio copies and the agents' clips take only what is left beyond it.
namespace orvane::sharedRoom {

// Asked of the disk while a store is built, beyond its own size.
inline constexpr std::int64_t storeSlack = 1 << 20;

// What is kept free beside a store of `storeBytes`.
std::int64_t keptFree(std::int64_t storeBytes);
// keptFree() of the live store, or of none. Blocking.
std::int64_t keptFree(const Path& directory);
// The free bytes of the shared directory's disk. Fails with std::system_error.
std::int64_t available(const Path& directory);
// Whether the disk has less free than keptFree(directory), as when something else has filled it. False when the disk
// cannot be measured.
bool isShort(const Path& directory);

} // namespace orvane::sharedRoom
