/*
 * Keeps the library's entries as given, a sorted copy of them, and the part of that copy which the
 * view lets through. A change of sort or of the deleted switch sorts again; a change of
 * favourites, query or search result only filters what is sorted. A list just built shows nothing
 * until it is given a view.
 */
#include "app/library/LibraryList.h"

#include "base/Text.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace orvane {

namespace {

// Stands in for a missing deletion time, so that such an item sorts as the earliest deleted.
constexpr Date distantPast{std::numeric_limits<double>::lowest()};

bool inLibraryScope(const LibraryItem& item, const LibraryView& view) {
    return item.local.deletedAt.has_value() == view.showDeleted && (!view.favoritesOnly || item.local.isFavorite);
}

} // namespace

struct LibraryList::Entry {
    // The key is read from `item`, as `content` has been moved from by then; `item` must stay
    // declared first.
    explicit Entry(LibraryItem content)
        : item(std::move(content)), titleKey(text::naturalSortKey(item.recording.title)) {}

    LibraryItem item;
    std::string titleKey;
};

LibraryList::LibraryList(std::vector<LibraryItem> items, const LibraryList& previous) : found_(previous.found_) {
    std::unordered_map<Uuid, std::shared_ptr<const Entry>> known;
    for (const auto& entry : previous.entries_)
        known.emplace(entry->item.id(), entry);

    for (auto& item : items) {
        // An id not known yet gives a null entry here, which is filled below.
        auto& entry = known[item.id()];
        if (!entry || entry->item != item)
            entry = std::make_shared<const Entry>(std::move(item));
        entries_.push_back(entry);
        // Points at the item but shares ownership of its entry, so an item handed out outlives the
        // list.
        items_.emplace_back(entry, &entry->item);
    }
}

LibraryItemPtr LibraryList::find(Uuid id) const {
    const auto found = std::ranges::find(items_, id, &LibraryItem::id);
    return found == items_.end() ? nullptr : *found;
}

void LibraryList::remove(const std::set<Uuid>& ids) {
    for (auto* entries : {&entries_, &ordered_})
        std::erase_if(*entries, [&](const auto& entry) { return ids.contains(entry->item.id()); });
    for (auto* items : {&items_, &visible_})
        std::erase_if(*items, [&](const auto& item) { return ids.contains(item->id()); });
}

void LibraryList::replace(LibraryItem item) {
    const Uuid id = item.id();
    const auto entry = std::make_shared<const Entry>(std::move(item));
    for (auto* entries : {&entries_, &ordered_})
        std::ranges::replace_if(*entries, [&](const auto& old) { return old->item.id() == id; }, entry);
    std::ranges::replace_if(
        items_, [&](const auto& old) { return old->id() == id; }, LibraryItemPtr(entry, &entry->item));
    // The new item may have left the view, as when it is no longer a favorite, so the visible ones
    // are picked anew.
    if (shown_)
        filter(*shown_);
}

void LibraryList::show(const LibraryView& view) {
    // Comes before the early return, so that a result which arrived after the query was cleared is
    // dropped even when the view is the same.
    if (text::isBlank(view.query))
        found_ = nullptr;
    if (shown_ == view)
        return;
    if (!shown_ || shown_->sort != view.sort || shown_->showDeleted != view.showDeleted)
        ordered_ = ordered(entries_, view);
    shown_ = view;
    filter(view);
}

void LibraryList::showFound(std::shared_ptr<const LibrarySearchResult> found) {
    found_ = std::move(found);
    if (shown_)
        filter(*shown_);
}

void LibraryList::filter(const LibraryView& view) {
    const auto* found = text::isBlank(view.query) ? nullptr : found_.get();
    visible_.clear();
    for (const auto& entry : ordered_)
        if (inLibraryScope(entry->item, view) && (!found || found->excerpts.contains(entry->item.id())))
            visible_.emplace_back(entry, &entry->item);
}

std::optional<std::size_t> LibraryList::visibleIndexOf(Uuid id) const {
    const auto found = std::ranges::find(visible_, id, &LibraryItem::id);
    return found == visible_.end() ? std::nullopt : std::optional<std::size_t>(found - visible_.begin());
}

LibraryList::Entries LibraryList::ordered(Entries entries, const LibraryView& view) {
    const auto sortBy = [&](auto order, auto key) {
        std::ranges::stable_sort(entries, order, [&](const auto& entry) { return key(*entry); });
    };
    // The sorts are stable, so this order decides ties in the next one: of two recordings of 60
    // seconds, the one made later comes first.
    sortBy(std::greater(), [](const Entry& entry) { return entry.item.recording.createdAt; });

    if (view.sort == RecordingSort::longest)
        sortBy(std::greater(), [](const Entry& entry) { return entry.item.recording.duration; });
    else if (view.sort == RecordingSort::title)
        sortBy(std::less(), [](const Entry& entry) { return std::string_view(entry.titleKey); });
    else if (view.showDeleted)
        sortBy(std::greater(), [](const Entry& entry) { return entry.item.local.deletedAt.value_or(distantPast); });

    // Reverses the ties as well, so equal deletion times then go by earliest creation.
    if (view.sort == RecordingSort::oldest)
        std::ranges::reverse(entries);
    return entries;
}

} // namespace orvane
