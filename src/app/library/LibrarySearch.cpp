#include "app/library/LibrarySearch.h"

#include "base/Error.h"
#include "core/library/LibraryRules.h"
#include "local/post/PublishedTranscripts.h"

#include <future>

namespace orvane {

namespace {

// How many recordings one read of the library brings the texts of: a read keeps the library's other readers and
// writers waiting, so each stays short, and only the texts of a few recordings are held at a time.
constexpr std::size_t recordingsARead = 100;

using Excerpts = std::map<Uuid, std::optional<std::string>>;
using PostTexts = std::map<Uuid, std::vector<std::string>>;

std::vector<Uuid> transcribedIDs(std::span<const LibraryItemPtr> items) {
    std::vector<Uuid> ids;
    for (const auto& item : items)
        if (!item->recording.postTranscript.empty())
            ids.push_back(item->id());
    return ids;
}

Excerpts searchSome(std::span<const LibraryItemPtr> items, const PostTexts& texts, const FoldedText& pattern,
                    const std::stop_token& stop) {
    Excerpts found;
    for (const auto& item : items) {
        throwIfCancelled(stop);
        const auto postTexts = texts.find(item->id());
        const auto hit = LibraryRules::find(
            item->recording, postTexts == texts.end() ? std::span<const std::string>() : postTexts->second, pattern);
        if (hit)
            found.emplace(item->id(), hit->excerpt);
    }
    return found;
}

} // namespace

LibrarySearchResult searchLibrary(const LocalLibrary& library, const LibraryItems& items, std::string query,
                                  std::stop_token stop) {
    const FoldedText pattern = LibraryRules::foldQuery(query);
    LibrarySearchResult result{.query = std::move(query)};
    // The texts that one read brought are searched on a thread of their own while the next are read.
    std::future<Excerpts> searching;
    const auto takeFound = [&] {
        if (searching.valid())
            result.excerpts.merge(searching.get());
    };
    for (std::size_t begin = 0; begin < items.size(); begin += recordingsARead) {
        throwIfCancelled(stop);
        const auto some = std::span(items).subspan(begin, std::min(recordingsARead, items.size() - begin));
        const auto ids = pattern.empty() ? std::vector<Uuid>() : transcribedIDs(some);
        auto texts = ids.empty() ? PostTexts() : publishedTexts(library, ids);
        takeFound();
        searching = std::async(std::launch::async, [some, texts = std::move(texts), &pattern, stop] {
            return searchSome(some, texts, pattern, stop);
        });
    }
    takeFound();
    return result;
}

} // namespace orvane
