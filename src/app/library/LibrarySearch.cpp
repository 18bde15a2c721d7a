#include "app/library/LibrarySearch.h"

#include "base/Error.h"
#include "core/library/LibraryRules.h"
#include "local/post/PublishedTranscripts.h"

namespace orvane {

LibrarySearchResult searchLibrary(const LocalLibrary& library, const LibraryItems& items, std::string query,
                                  std::stop_token stop) {
    const FoldedText pattern = LibraryRules::foldQuery(query);
    LibrarySearchResult result{.query = std::move(query)};
    for (const auto& item : items) {
        throwIfCancelled(stop);
        const auto& recording = item->recording;
        const auto postTexts =
            recording.postTranscript.empty() ? std::vector<std::string>() : publishedTexts(library, item->id());
        if (auto hit = LibraryRules::find(recording, postTexts, pattern))
            result.excerpts.emplace(item->id(), std::move(hit->excerpt));
    }
    return result;
}

} // namespace orvane
