#pragma once

#include "core/capture/SourceArchiveManifest.h"
#include "local/library/SafeLibraryPaths.h"

namespace orvane {

// Keeps a manifest on the disk. It is written two or three times for each chunk, so closed chunks are encoded only
// once and move out into pages. The owner holds the capture's lock. Not thread-safe.
class SourceArchiveJournal {
public:
    // `manifest` is a new one, or has been read with its pages.
    SourceArchiveJournal(SafeLibraryPaths paths, SourceArchiveManifest manifest);

    // Fails unless the journal of the capture `id` and all of its pages are sound.
    static SourceArchiveManifest read(const SafeLibraryPaths& paths, const Uuid& id);

    // Closed chunks may only be added to it, except before repaginate().
    SourceArchiveManifest& manifest() { return manifest_; }
    const SourceArchiveManifest& manifest() const { return manifest_; }

    // What one write of the journal puts on the disk, made ready by the owner so that any thread can write it.
    struct Write {
        Uuid session;
        // The pages that no write has yet been seen to put on the disk. They go before the journal that names them.
        std::vector<std::pair<Uuid, std::shared_ptr<const std::string>>> pages;
        JournalText journal;
        // Removed once the journal no longer names them.
        std::vector<SourceArchivePage> stalePages;
    };

    // The manifest as it is now. Fails with SourceCaptureError::resourceLimit when the journal would be too large.
    Write stage();
    // A failure leaves the last journal in force, and the same write may be given again.
    static void write(const SafeLibraryPaths& paths, const Write& write);
    // Says that `write` is on the disk, so that its pages are not written again.
    void written(const Write& write);
    // All three. A failure leaves the last journal in force.
    void persist();
    // The same without waiting for the disk, where the journal alone changes; says which file to make durable, or
    // nothing where it had to wait.
    std::optional<LibraryPath> persistUnflushed();
    // Has the next persist() write all chunks anew, and only then remove the present pages.
    void repaginate();

private:
    void encodeClosedChunks();
    void sealPage();

    SafeLibraryPaths paths_;
    SourceArchiveManifest manifest_;
    // The chunks that are in no page yet, as JSON without brackets.
    SharedAppendText openPage_;
    // Of manifest_.chunks: those in the pages and in openPage_.
    std::size_t encodedCount_;
    std::vector<SourceArchivePage> stalePages_;
    std::vector<std::pair<Uuid, std::shared_ptr<const std::string>>> unwrittenPages_;
};

} // namespace orvane
