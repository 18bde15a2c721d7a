#include "app/post/ListedPostTranscripts.h"

#include "app/LibraryBrowser.h"
#include "local/post/PublishedTranscripts.h"

namespace orvane {

ListedPostTranscripts::ListedPostTranscripts(LibraryBrowser& browser) {
    browser.addItemReader(
        [transcripts = std::make_shared<PublishedTranscripts>()](LocalLibrary& library, std::span<LibraryItem> items) {
            std::vector<Uuid> ids;
            for (const auto& item : items)
                ids.push_back(item.id());
            auto presentations = transcripts->presentations(library, ids);
            for (auto& item : items) {
                if (auto found = presentations.extract(item.id())) {
                    item.recording.postTranscript = SharedChunks(found.mapped().publication.sharedDocuments());
                    item.providerSpeakerPresentation = std::move(found.mapped());
                }
            }
        });
}

} // namespace orvane
