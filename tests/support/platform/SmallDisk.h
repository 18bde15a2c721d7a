#pragma once

#include "platform/files/Files.h"

#include <thread>

namespace orvane::test {

// A real disk of a few megabytes over `folder`, which can really run full: a tmpfs mounted there for as long as this
// lives, hiding what the folder held. Needs the right to mount, as the tests have.
class SmallDisk {
public:
    explicit SmallDisk(Path folder, std::string_view size = "4m");
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const Path& folder() const { return folder_; }
    // Takes all the room that is left, to the last page; free() gives it back.
    void fill() const;
    // Leaves no room for another file, as a disk whose table of files is full, for as long as it is mounted.
    void fillFiles() const;
    void free() const;
    // Leaves about `bytes` free, as a disk that is nearly full.
    void leave(std::int64_t bytes) const;
    // Gives it another size, keeping what it holds.
    void resize(std::string_view size) const;
    // Gives it at least `bytes` more room, to the next page, keeping what it holds.
    void grow(std::int64_t bytes) const;
    // Mounts it again read-only, as a home can be, or writable again.
    void setReadOnly(bool readOnly) const;
    // Covers the folder with a read-only view of itself, or takes the cover away. What is opened or named under it
    // then fails as on a read-only home, while files already open keep writing: the way to make a home read-only
    // under a program that holds files open for writing, which a read-only remount refuses.
    void coverReadOnly(bool covered) const;

private:
    Path folder_;
};

// The disk filled, and kept full by something else that takes at once any page freed on it, for as long as this
// lives.
class KeptFull {
public:
    explicit KeptFull(const SmallDisk& disk);

private:
    std::jthread filler_;
};

// `folder` bound onto itself read-only, as a read-only bind mount of a home is, for as long as this lives. What a
// program has open there stays writable; nothing new is.
class ReadOnlyBind {
public:
    explicit ReadOnlyBind(Path folder);
    ~ReadOnlyBind();
    ReadOnlyBind(const ReadOnlyBind&) = delete;
    ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;

private:
    Path folder_;
};

} // namespace orvane::test
