#include "app/library/LibrarySearch.h"

#include "base/Error.h"
#include "core/library/LibraryRules.h"
#include "local/live/RealtimeDocuments.h"
#include "local/post/PublishedTranscripts.h"

#include <future>

namespace orvane {

namespace {

// How many recordings one read of the library brings the texts of: a read keeps the library's other readers and
// writers waiting, so each stays short, and only the texts of a few recordings are held at a time.
constexpr std::size_t recordingsARead = 100;

using Excerpts = std::map<Uuid, std::optional<std::string>>;
using Texts = std::map<Uuid, std::vector<std::string>>;

// The texts that the library holds of some recordings: their post transcripts' and their live transcripts'.
struct SomeTexts {
    Texts post;
    Texts live;
};

SomeTexts readTexts(const LocalLibrary& library, std::span<const LibraryItemPtr> items) {
    std::vector<Uuid> post, live;
    for (const auto& item : items) {
        if (!item->recording.postTranscript.empty())
            post.push_back(item->id());
        if (!item->recording.realtimeTranscript.empty())
            live.push_back(item->id());
    }
    return {post.empty() ? Texts() : publishedTexts(library, post),
            live.empty() ? Texts() : realtimeTexts(library, live)};
}

std::span<const std::string> textsOf(const Texts& texts, const Uuid& id) {
    const auto found = texts.find(id);
    return found == texts.end() ? std::span<const std::string>() : found->second;
}

Excerpts searchSome(std::span<const LibraryItemPtr> items, const SomeTexts& texts, const FoldedText& pattern,
                    const std::stop_token& stop) {
    Excerpts found;
    for (const auto& item : items) {
        throwIfCancelled(stop);
        const auto hit = LibraryRules::find(item->recording, textsOf(texts.post, item->id()),
                                            textsOf(texts.live, item->id()), pattern);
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
        auto texts = pattern.empty() ? SomeTexts() : readTexts(library, some);
        takeFound();
        searching = std::async(std::launch::async, [some, texts = std::move(texts), &pattern, stop] {
            return searchSome(some, texts, pattern, stop);
        });
    }
    takeFound();
    return result;
}

} // namespace orvane
