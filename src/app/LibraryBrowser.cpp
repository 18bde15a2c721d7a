/*
 * Keeps the list of recordings, the view on it (trash, favourites, sort, query) and the selection
 * in step with each other. A refresh reads a listing through the session, applies the view and
 * mends the selection; a query is searched as a separate job whose result is laid over the list.
 * Each change ends in `publish`, which copies the outcome into the shared activity facts, and in a
 * notification. Work that waits checks on its return whether it still fits: a search compares its
 * query, a refresh its revision. The selection is either one item or a batch, not both.
 */
#include "app/LibraryBrowser.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/FailureCause.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "base/Log.h"
#include "base/Text.h"
#include "local/library/LocalLibrary.h"

#include <algorithm>

namespace orvane {

LibraryBrowser::LibraryBrowser(ExecutorPtr executor, LibrarySession& session, Activity& activity, Notice& notice)
    : executor_(std::move(executor)), session_(session), activity_(activity), notice_(notice) {
    for (const auto step : {InstallStep::list, InstallStep::secondList})
        session_.addStep(step, [this] { return refresh(); });
    connect(&session_, &LibrarySession::fileChecksChanged, this, &LibraryBrowser::requestRefresh);
}

// Readers are copied into each read of the list, so one added during a read takes part from the
// next.
void LibraryBrowser::addItemReader(ItemReader reader) {
    readers_.push_back(std::move(reader));
}

void LibraryBrowser::setQuery(std::string query) {
    if (query == view_.query)
        return;
    view_.query = std::move(query);
    if (!text::isBlank(view_.query))
        return startSearch(true);
    search_.cancel();
    choosesSelection_ = false;
    applyView();
    // Keeps the selection if it is still in the list without the search, and otherwise clears it.
    select(selectedItem() ? selectedID_ : std::nullopt);
}

Task<> LibraryBrowser::searched() {
    // Loops because a newer search may have replaced the one waited for. The copy of the job keeps
    // the wait on the old one while `search_` is reassigned.
    while (search_.isRunning())
        co_await Job(search_).join();
}

void LibraryBrowser::startSearch(bool typed) {
    // Stays set once typed, so a restart by a refresh does not lose the selection that the user's
    // own search has yet to make.
    choosesSelection_ = choosesSelection_ || typed;
    search_.cancel();
    search_ = spawn(executor_, search(view_.query));
}

// Takes the query by value, because `view_.query` may change while the worker searches.
Task<> LibraryBrowser::search(std::string query) {
    const auto library = session_.library();
    if (!library)
        co_return;
    auto found = co_await attempt(searcher_.run([library, items = items(), query](std::stop_token stop) {
        return searchLibrary(*library, items, query, std::move(stop));
    }));
    // A result for an older query, or for a cancelled search, must not replace what is shown now.
    // This also drops a search overtaken by a method that empties the query without cancelling.
    if (query != view_.query || (co_await currentStopToken()).stop_requested())
        co_return;
    if (!found) {
        logWarning("library", "the search cannot be read: {}", exceptionOf(found.error()).what());
        notice_.show(
            withCauseSentence("资料库读取失败，请重新打开资料库。", libraryCauseTextOf(exceptionOf(found.error()))));
        co_return;
    }
    list_.showFound(std::make_shared<const LibrarySearchResult>(*std::move(found)));
    applyView();
    // Clears the wish as it is used, so a later search started by a refresh only mends the
    // selection and leaves the tab alone.
    if (std::exchange(choosesSelection_, false))
        chooseSearchSelection();
    else
        reconcileSelection();
}

void LibraryBrowser::chooseSearchSelection() {
    const bool selectionMatches = selectedItem() != nullptr;
    // During a capture a search neither picks another recording nor turns the tab; it only drops a
    // selection that no longer matches.
    if (captureActive(activity_.facts()))
        return select(selectionMatches ? selectedID_ : std::nullopt);
    if (!selectionMatches)
        selectVisible(0);
    setTab(DetailTab::transcript);
}

void LibraryBrowser::setRecordingSort(RecordingSort sort) {
    view_.sort = sort;
    applyView();
}

void LibraryBrowser::setShowDeleted(bool show) {
    view_.favoritesOnly = false;
    if (show == view_.showDeleted)
        return applyView();
    view_.showDeleted = show;
    view_.query.clear();
    collectionRead_ = false;
    // Makes a refresh already under way discard its listing, which was read for the other
    // collection, and read again.
    ++revision_;
    applyView();
    select(std::nullopt);
    Q_EMIT collectionChanged();
    spawnLogged(executor_, loadCollection());
}

void LibraryBrowser::showFavorites(bool on) {
    // Must come first, because it switches the favourites filter off, even when the collection
    // stays the same.
    setShowDeleted(false);
    view_.favoritesOnly = on;
    view_.query.clear();
    applyView();
    selectVisible(0);
}

std::set<Uuid> LibraryBrowser::listSelection() const {
    // The single selection outranks the batch, which is empty whenever one item is selected.
    return selectedID_ ? std::set{*selectedID_} : batchIDs_;
}

LibraryItemPtr LibraryBrowser::selectedItem() const {
    const auto index = selectedID_ ? visibleIndexOf(*selectedID_) : std::nullopt;
    return index ? visibleItems()[*index] : nullptr;
}

void LibraryBrowser::setListSelection(const std::set<Uuid>& ids) {
    const auto& facts = activity_.facts();
    // A refused change still notifies, though the selection stays as it was. During a capture one
    // item may be chosen, but not several.
    if (facts.savingCapture || facts.captureStartPending || facts.isMutating || (ids.size() > 1 && facts.captureBusy))
        notify();
    else
        selectAll(ids);
}

void LibraryBrowser::moveSearchSelection(int delta) {
    if (visibleItems().empty() || captureActive(activity_.facts()) || activity_.facts().isMutating)
        return;
    const auto index = selectedID_ ? visibleIndexOf(*selectedID_) : std::nullopt;
    // Without a visible selection the count starts at -1, so a step of 1 lands on the first item.
    // A step of -1 gives -2, which is raised to 0.
    const auto position = index ? static_cast<std::int64_t>(*index) : -1;
    selectVisible(static_cast<std::size_t>(std::max<std::int64_t>(position + delta, 0)));
}

void LibraryBrowser::select(std::optional<Uuid> id) {
    set(batchIDs_, std::set<Uuid>());
    if (id == selectedID_)
        return;
    selectedID_ = id;
    // Choosing a recording that is no favourite, or that is not in the list, leaves the favourites
    // view, which would otherwise hide it.
    if (id && view_.favoritesOnly) {
        const auto item = list_.find(*id);
        view_.favoritesOnly = item && item->local.isFavorite;
    }
    // The facts are published before the signal, so its receivers already find the new selection
    // in them.
    applyView();
    Q_EMIT selectionChanged();
}

void LibraryBrowser::selectAll(const std::set<Uuid>& ids) {
    // A set of one becomes the single selection, and an empty set clears both forms.
    if (ids.size() == 1)
        return select(*ids.begin());
    auto batch = ids; // `ids` may be batchIDs_, which select() empties.
    select(std::nullopt);
    set(batchIDs_, std::move(batch));
}

void LibraryBrowser::selectVisible(std::size_t index) {
    const auto& visible = visibleItems();
    // An index past the end means the last item: with 5 items, 5 becomes 4. An empty list clears
    // the selection.
    select(visible.empty() ? std::nullopt : std::optional(visible[std::min(index, visible.size() - 1)]->id()));
}

// The list is read as soon as the library is open, before anything may write to it.
Task<> LibraryBrowser::refresh() {
    if (!session_.library())
        co_return;

    // The worker answers in order, so an older listing never arrives after a newer one.
    Outcome<Listing> listing;
    std::uint64_t revision = 0;
    do {
        revision = revision_;
        // If the revision moves from 4 to 5 during this wait, the outcome is thrown away, a
        // failure included, and the list is read again.
        listing = co_await attempt(readListing());
    } while (revision != revision_);

    if (!listing) {
        logWarning("library", "the list cannot be read: {}", exceptionOf(listing.error()).what());
        notice_.show(
            withCauseSentence("资料库读取失败，请重新打开资料库。", libraryCauseTextOf(exceptionOf(listing.error()))));
        co_return;
    }
    list_ = std::move(listing->list);
    collectionRead_ = true;
    ++listRevision_;
    deletedCount_ = listing->deletedCount;
    // The view is applied again because sort, filter or query may have changed since the copy that
    // the worker used.
    applyView();
    reconcileSelection();
    // The earlier matches were found among the old items. This search counts as not typed, so it
    // does not choose a selection by itself.
    if (!text::isBlank(view_.query))
        startSearch(false);
    Q_EMIT refreshed();
}

void LibraryBrowser::requestRefresh() {
    spawnLogged(executor_, refresh());
}

Task<bool> LibraryBrowser::reveal(Uuid id, std::optional<DetailTab> tab) {
    setShowDeleted(false);
    setQuery({});
    co_await refresh();
    // Checked after the wait, during which the user may have gone back to the trash or typed a
    // query that hides the item.
    if (view_.showDeleted || !visibleIndexOf(id))
        co_return false;
    select(id);
    setTab(tab.value_or(tab_));
    co_return true;
}

void LibraryBrowser::remove(const std::set<Uuid>& ids, int deletedCountChange) {
    // A listing now being read may still hold the removed rows, so it must be read again.
    ++revision_;
    ++listRevision_;
    list_.remove(ids);
    deletedCount_ = std::max(0, deletedCount_ + deletedCountChange);
    applyView();
    reconcileSelection();
}

bool LibraryBrowser::replaceRealtime(Uuid id, std::vector<RealtimeDocument> documents) {
    const bool replaced = replaceItem(id, [&](LibraryItem& item) {
        // Nothing changes only if the item holds full documents equal to the new ones. An item
        // with just an outline is replaced in any case, and the outline dropped.
        if (!item.liveOutline && item.recording.realtimeTranscript == documents)
            return false;
        item.recording.realtimeTranscript = std::move(documents);
        item.liveOutline.reset();
        return true;
    });
    // The search looks at the final live sentences.
    if (replaced && !text::isBlank(view_.query))
        startSearch(false);
    return replaced;
}

bool LibraryBrowser::replaceItem(Uuid id, const std::function<bool(LibraryItem&)>& change) {
    const LibraryItemPtr item = list_.find(id);
    if (!item)
        return false;
    // The change works on a copy, so when it returns false the list is untouched and nobody is
    // notified.
    LibraryItem replaced = *item;
    if (!change(replaced))
        return false;
    list_.replace(std::move(replaced));
    ++listRevision_;
    publish();
    notify();
    Q_EMIT itemReplaced(id);
    return true;
}

Task<LibraryBrowser::Listing> LibraryBrowser::readListing() {
    // The work gets copies of the view, the readers and the old list, so changes made here
    // meanwhile do not reach it.
    return session_.run([view = view_, readers = readers_, previous = list_](LocalLibrary& library) {
        std::vector<LibraryItem> items;
        for (auto& row : library.items(view.showDeleted))
            items.emplace_back(std::move(row));
        for (const auto& read : readers)
            read(library, items);
        Listing listing{LibraryList(std::move(items), previous), library.deletedCount()};
        listing.list.show(view);
        return listing;
    });
}

Task<> LibraryBrowser::loadCollection() {
    co_await refresh();
    // Something may have been selected while the list was read; only an empty selection falls to
    // the first item.
    if (listSelection().empty())
        selectVisible(0);
}

void LibraryBrowser::reconcileSelection() {
    const auto selection = listSelection();
    std::set<Uuid> stillVisible;
    for (const auto& item : visibleItems())
        if (selection.contains(item->id()))
            stillVisible.insert(item->id());
    // Items that went out of view are dropped. A batch of three with one left becomes a single
    // selection, and with none left it is cleared.
    selectAll(stillVisible);
}

void LibraryBrowser::applyView() {
    list_.show(view_);
    publish();
    notify();
}

void LibraryBrowser::publish() {
    const auto item = selectedItem();
    activity_.update([&](ActivityFacts& facts) {
        facts.showDeleted = view_.showDeleted;
        // True only if the trash is shown with no query, holds something and nothing is filtered
        // out: 3 visible of 5 is not the whole trash.
        facts.wholeTrashListed = view_.showDeleted && text::isBlank(view_.query) && !items().empty() &&
                                 visibleItems().size() == items().size();
        facts.selectedID = selectedID_;
        facts.selectionVisible = item != nullptr;
        // A selection that the view hides counts as having no usable audio and a duration of 0,
        // though its ID is still published.
        facts.selectedAudioUsable = item && item->local.availability == AudioAvailability::available;
        facts.selectedDuration = item ? item->recording.duration : 0;
    });
}

} // namespace orvane

#include "moc_LibraryBrowser.cpp"
