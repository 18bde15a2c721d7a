#pragma once

#include "app/library/LibraryItem.h"
#include "app/library/LibrarySearch.h"
#include "base/Enum.h"

#include <set>

namespace orvane {

// In recently deleted, `newest` and `oldest` go by the time of deletion.
enum class RecordingSort { newest, oldest, longest, title };
constexpr auto rawValues(RecordingSort) {
    return std::to_array<std::string_view>({"最新录音", "最早录音", "时长优先", "按标题"});
}

// Which recordings the list shows, and in what order.
struct LibraryView {
    bool showDeleted = false;
    bool favoritesOnly = false;
    std::string query;
    RecordingSort sort = RecordingSort::newest;

    bool operator==(const LibraryView&) const = default;
};

// Library items made ready for searching and sorting, and those of them that one view shows.
// Building it is the costly part, and may happen on any thread; copies share that work.
class LibraryList {
public:
    LibraryList() = default;
    // Items that equal those of `previous` are taken over from it, with their address.
    LibraryList(std::vector<LibraryItem> items, const LibraryList& previous);

    const LibraryItems& items() const { return items_; }
    LibraryItemPtr find(Uuid id) const;
    void remove(const std::set<Uuid>& ids);
    // Puts `item` in the place of the one with its id, which must be there. Its order must not change.
    void replace(LibraryItem item);

    // Brings visible() up to date. The same view again costs nothing, and a new search does not sort. Under a query
    // that is not blank it shows what the last search found, which may be of an older query: a search reads the
    // library, and the list stays as it was until it is back. Before any search, it shows the whole collection.
    void show(const LibraryView& view);
    void showFound(std::shared_ptr<const LibrarySearchResult> found);
    const LibraryItems& visible() const { return visible_; }
    std::optional<std::size_t> visibleIndexOf(Uuid id) const;
    // The search that visible() shows the result of: null while it shows the whole collection.
    const std::shared_ptr<const LibrarySearchResult>& found() const { return found_; }

private:
    struct Entry;
    using Entries = std::vector<std::shared_ptr<const Entry>>;

    static Entries ordered(Entries entries, const LibraryView& view);
    void filter(const LibraryView& view);

    Entries entries_;
    LibraryItems items_;
    std::optional<LibraryView> shown_;
    std::shared_ptr<const LibrarySearchResult> found_;
    Entries ordered_;
    LibraryItems visible_;
};

} // namespace orvane
