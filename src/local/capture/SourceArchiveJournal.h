#pragma once

#include "core/capture/SourceArchiveManifest.h"
#include "local/library/SafeLibraryPaths.h"

namespace orvane {

// Keeps a manifest on the disk. It is written three times for each chunk, so closed chunks are encoded only once and
// move out into pages. The owner holds the capture's lock. Not thread-safe.
class SourceArchiveJournal {
public:
    // `manifest` is a new one, or has been read with its pages.
    SourceArchiveJournal(SafeLibraryPaths paths, SourceArchiveManifest manifest);

    // Fails unless the journal of the capture `id` and all of its pages are sound.
    static SourceArchiveManifest read(const SafeLibraryPaths& paths, const Uuid& id);

    // Closed chunks may only be added to it, except before repaginate().
    SourceArchiveManifest& manifest() { return manifest_; }
    const SourceArchiveManifest& manifest() const { return manifest_; }

    // A failure leaves the last journal in force.
    void persist();
    // Has the next persist() write all chunks anew, and only then remove the present pages.
    void repaginate();

private:
    void encodeClosedChunks();
    void sealPage();

    SafeLibraryPaths paths_;
    SourceArchiveManifest manifest_;
    // The chunks that are in no page yet, as JSON without brackets.
    std::string openPage_;
    // Of manifest_.chunks: those in the pages and in openPage_.
    std::size_t encodedCount_;
    std::vector<SourceArchivePage> stalePages_;
};

} // namespace orvane
