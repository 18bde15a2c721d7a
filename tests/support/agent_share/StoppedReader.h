#pragma once

#include "platform/process/ChildProcess.h"

namespace orvane::test {

// Another process that has begun a read of the store at `path` and is stopped inside it, as an agent that its user
// suspended: its read keeps the store's log from being emptied past it for as long as it lives.
class StoppedReader {
public:
    explicit StoppedReader(const Path& path);
    ~StoppedReader();
    StoppedReader(const StoppedReader&) = delete;
    StoppedReader& operator=(const StoppedReader&) = delete;

private:
    ChildProcess process_;
};

} // namespace orvane::test
