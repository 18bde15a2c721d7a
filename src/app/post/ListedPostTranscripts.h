#pragma once

namespace orvane {

class LibraryBrowser;

// Gives each item of the list its published transcript and the names of its speakers.
struct ListedPostTranscripts {
    explicit ListedPostTranscripts(LibraryBrowser& browser);
};

} // namespace orvane
