#pragma once

#include "platform/process/ChildProcess.h"

#include <optional>

namespace orvane::test {

class FailingDisk;

// Another process whose connection to the store at `path` keeps every new connection waiting for as long as it holds
// on, so that theirs give up as busy, as SQLite's own locks do.
class BusyStore {
public:
    // One that has locked the store for itself (SQLite's exclusive locking mode). Nothing else may read the store as it
    // begins; it waits for what does.
    explicit BusyStore(const Path& path);
    // The first connection to a store that no other has open, which rebuilds the index of the store's log from the
    // whole log while every other connection waits: held inside that by `disk`, the mount that the store is on, which
    // keeps its reads of the log waiting.
    BusyStore(const FailingDisk& disk, const Path& path);
    ~BusyStore();
    BusyStore(const BusyStore&) = delete;
    BusyStore& operator=(const BusyStore&) = delete;

    // Lets the store go: the index is rebuilt, and the process ends.
    void end();

private:
    std::optional<ChildProcess> process_;
    const FailingDisk* disk_ = nullptr;
};

} // namespace orvane::test
