#pragma once

#include "app/library/FolderReader.h"

#include <filesystem>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace orvane {

// Tells a file chooser when another program adds, renames or removes an entry of the folder that it shows. The watch
// begins on a thread of its own, where a folder slow to answer may keep it for any time, and `began` is then called on
// the thread that made the watch: a change made before that is not told, so the folder is to be listed once more.
class FolderWatch {
public:
    FolderWatch(std::function<void()> began, std::function<void()> changed);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Watches `folder` in place of the one before; returns at once.
    void watch(const std::filesystem::path& folder);

private:
    struct Descriptor;

    void readChanges();

    std::function<void()> began_;
    std::function<void()> changed_;
    // Shared with the threads that begin watches, which may outlast the watch.
    std::shared_ptr<Descriptor> descriptor_;
    std::unique_ptr<QSocketNotifier> notifier_;
    FolderReader starts_;
    int watched_ = -1;
};

} // namespace orvane
