#pragma once

#include "app/Observable.h"
#include "app/library/LibraryList.h"
#include "base/Job.h"
#include "base/Worker.h"

#include <functional>
#include <set>
#include <span>

namespace orvane {

class Activity;
class LibrarySession;
class LocalLibrary;
class Notice;

enum class DetailTab { transcript, summary };
constexpr auto rawValues(DetailTab) {
    return std::to_array<std::string_view>({"转写", "纪要"});
}

// What the main window shows of the library: the collection, how it is narrowed and ordered, and the selection.
class LibraryBrowser : public Observable {
    Q_OBJECT

public:
    // Fills in one feature's members of the items, for the whole list at once. It runs on the library's worker, so
    // it touches nothing but its arguments. Throwing fails the refresh.
    using ItemReader = std::function<void(LocalLibrary&, std::span<LibraryItem>)>;

    LibraryBrowser(ExecutorPtr executor, LibrarySession& session, Activity& activity, Notice& notice);

    void addItemReader(ItemReader reader);

    // The recordings of the collection shown, in the library's order, and those of them that the filter and the
    // search leave, in the chosen order. An item that has not changed keeps its address, so comparing the visible
    // list with a copy of it tells a view cheaply whether there is anything to do.
    const LibraryItems& items() const { return list_.items(); }
    const LibraryItems& visibleItems() const { return list_.visible(); }
    std::optional<std::size_t> visibleIndexOf(Uuid id) const { return list_.visibleIndexOf(id); }
    int deletedCount() const { return deletedCount_; }

    const std::string& query() const { return view_.query; }
    // A query that is not blank is searched for on a worker, which reads the transcripts from the library; until it
    // is back the list stays as it was. Then the selection stays if it matches, and otherwise the first result is
    // selected.
    void setQuery(std::string query);
    // Ends when the search of the query, and of the list since it changed, is back.
    Task<> searched();
    // The search whose results visibleItems() shows, with the transcript around each one's first hit: null while
    // it shows the whole collection.
    const std::shared_ptr<const LibrarySearchResult>& found() const { return list_.found(); }
    RecordingSort recordingSort() const { return view_.sort; }
    void setRecordingSort(RecordingSort sort);
    bool showDeleted() const { return view_.showDeleted; }
    // False from a switch of collection until the list of the one switched to has been read: the items are then
    // not yet those of the collection shown, and an empty list says nothing of it.
    bool collectionRead() const { return collectionRead_; }
    // Ends the favourites filter. A real switch also clears the search, reloads and selects the first recording.
    void setShowDeleted(bool show);
    bool favoritesOnly() const { return view_.favoritesOnly; }
    // Goes to the favourites, or to all recordings.
    void showFavorites(bool on);
    DetailTab tab() const { return tab_; }
    void setTab(DetailTab tab) { set(tab_, tab); }

    // One recording is selected, or several, never both.
    const std::optional<Uuid>& selectedID() const { return selectedID_; }
    const std::set<Uuid>& batchIDs() const { return batchIDs_; }
    std::set<Uuid> listSelection() const;
    // Null unless the selected recording is visible.
    LibraryItemPtr selectedItem() const;

    // The user's ways of selecting. They are refused while the library changes or a capture starts or is saved, and
    // changed() then follows all the same, so that a list takes back what it has already drawn.
    void setListSelection(const std::set<Uuid>& ids);
    void moveSearchSelection(int delta);
    // The flows' ways, which are never refused. An index past the end means the last recording.
    void select(std::optional<Uuid> id);
    void selectAll(const std::set<Uuid>& ids);
    void selectVisible(std::size_t index);

    // Reads the list again. Afterwards it is no older than the call, or the user has been told why. Never throws.
    Task<> refresh();
    void requestRefresh();
    // Goes to all recordings, refreshes and selects `id`. False when it is not there.
    Task<bool> reveal(Uuid id, std::optional<DetailTab> tab = std::nullopt);
    // Takes out recordings that have just left the collection, without waiting for a refresh.
    void remove(const std::set<Uuid>& ids, int deletedCountChange);
    // Gives a listed recording the live transcripts that were read for it, keeping its place. False when it is not
    // listed or already has them.
    bool replaceRealtime(Uuid id, std::vector<RealtimeDocument> documents);
    // Changes a listed recording in place, keeping its place and what a search finds of it. `change` says whether
    // it changed anything; false when it did not, or the recording is not listed.
    bool replaceItem(Uuid id, const std::function<bool(LibraryItem&)>& change);
    // Changes whenever the list does, by a refresh or by a change made here.
    std::uint64_t listRevision() const { return listRevision_; }

Q_SIGNALS:
    // Unlike changed(), these come at once, so that a feature drops what belongs to the old state before anything
    // else can run. A feature prepares the new selection from selectionChanged().
    void selectionChanged();
    void collectionChanged();
    // A list has been read and applied.
    void refreshed();
    // One item has been replaced in place.
    void itemReplaced(Uuid id);

private:
    struct Listing {
        LibraryList list;
        int deletedCount = 0;
    };

    Task<Listing> readListing();
    // Searches the list as it is now; a typed query then also chooses the selection.
    void startSearch(bool typed);
    Task<> search(std::string query);
    void chooseSearchSelection();
    Task<> loadCollection();
    void reconcileSelection();
    void applyView();
    void publish();

    const ExecutorPtr executor_;
    LibrarySession& session_;
    Activity& activity_;
    Notice& notice_;
    std::vector<ItemReader> readers_;
    LibraryList list_;
    LibraryView view_;
    int deletedCount_ = 0;
    bool collectionRead_ = true;
    std::uint64_t revision_ = 0; // Raised by whatever outdates a listing that is being read.
    std::uint64_t listRevision_ = 0;
    DetailTab tab_ = DetailTab::transcript;
    std::optional<Uuid> selectedID_;
    std::set<Uuid> batchIDs_;
    Job<> search_;
    bool choosesSelection_ = false;
    // Last, so that a search still running ends before what it reports to.
    Worker searcher_{"search"};
};

} // namespace orvane
