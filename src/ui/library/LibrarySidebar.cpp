/*
 * Lays out the left column and keeps its parts in step with the browser and the activity. The
 * search row, the collection header and the empty message each have an observer on the same
 * sources, and the sidebar's own refresh is registered after them, as it relies on the empty
 * message being up to date. List and empty message take turns in the same space. Much of the code
 * sees to it that the keyboard focus lands somewhere sensible when a part is hidden.
 */
#include "ui/library/LibrarySidebar.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/LibrarySession.h"
#include "base/Text.h"
#include "ui/kit/Kit.h"
#include "ui/library/LibraryListView.h"
#include "ui/library/LibrarySearchField.h"
#include "ui/library/LibraryTexts.h"

namespace orvane {
namespace {

constexpr TextStyle headerStyle{12, QFont::Medium};

QWidget* makeTitleRow() {
    QWidget* title =
        box(row(9, {new SymbolView(applicationSymbol, 24), new Label("Orvane", {16, QFont::DemiBold}), stretch},
                {16, 0, 12, 0}));
    title->setFixedHeight(48);
    title->setAccessibleName("Orvane 录音库");
    return title;
}

} // namespace

LibrarySidebar::LibrarySidebar(Workbench& workbench, RecordingActions& actions)
    : workbench_(workbench),
      browser_(workbench.context.browser),
      sources_{&browser_, &workbench.context.activity},
      list_(new LibraryListView(workbench, actions)),
      search_(new LibrarySearchField(workbench, [this] { leaveSearch(); })),
      resultCount_(new Label({}, headerStyle, tone::secondaryInk)) {
    // Lets other views reach the list through the workbench.
    workbench.recordingList = list_;
    resultCount_->setContentsMargins(22, 0, 22, 6);
    // The list and the empty message both grow, but one shows when there are items and the other
    // when there are none, so whichever is visible gets the remaining height.
    setLayout(column(0, {makeTitleRow(), makeSearchRow(), makeCollectionHeader(), workbench.sidebarWork, resultCount_,
                         grow(list_), grow(makeEmptyMessage()), workbench.sidebarFooter}));
    observe(this, sources_, [this] { refresh(); });
}

QWidget* LibrarySidebar::makeSearchRow() {
    auto* importMenu = new IconButton("plus", "导入录音", {}, 34, 12);
    importMenu->filled(tone::controlFill, tone::cardStroke)->menu([this](QMenu& menu) { workbench_.importMenu(menu); });
    QWidget* searchRow = box(row(8, {grow(search_), importMenu}, {12, 4, 12, 10}));
    observe(searchRow, sources_, [=, this] {
        setEnabledKeepingFocus(searchRow, !isLibraryBusy());
        // The tip on the disabled field gives the reason; it is empty when the library is not
        // busy.
        setTip(&search_->field(), busyReason());
        importMenu->setVisible(!browser_.showDeleted());
        importMenu->setEnabled(canImport(workbench_.context.activity.facts()));
    });
    return searchRow;
}

QWidget* LibrarySidebar::makeCollectionHeader() {
    auto* name = new Label({}, headerStyle, tone::secondaryInk);
    auto* count = new Label({}, headerStyle, tone::tertiaryInk);
    auto* back = new IconButton("xmark", "返回全部录音", [this] { browser_.showFavorites(false); }, 22, 9);
    QWidget* header = box(row(7, {name, count, stretch, back->tone(tone::secondaryInk)}, {22, 0, 18, 6}));
    observe(header, sources_, [=, this] {
        const ActivityFacts& facts = workbench_.context.activity.facts();
        const bool shown = browser_.showDeleted() || browser_.favoritesOnly();
        // Going back to all recordings goes on in their list, once it has them; Qt would hand the focus to the
        // control before the header, the search, where typing would search.
        if (!shown)
            handFocus(header, list_);
        setShown(header, shown);
        // Stricter than the search row: missing storage or a running import also disables the way
        // back to all recordings.
        header->setEnabled(!isLibraryBusy() && facts.storageAvailable && !facts.isImporting);
        name->symbol(browser_.showDeleted() ? "trash" : "star")->setText(browser_.showDeleted() ? "最近删除" : "收藏");
        count->setText(std::to_string(browser_.visibleItems().size()));
    });
    return header;
}

QWidget* LibrarySidebar::makeEmptyMessage() {
    auto* symbol = new SymbolView("waveform", 24, tone::tertiaryInk);
    auto* message = (new Label({}, {13, QFont::Medium}, tone::secondaryInk))->centered();
    auto* clear = clearSearch_ = new Button("清除搜索", Button::Role::link, [this] { browser_.setQuery({}); });
    QWidget* area = box(column(12, {stretch, centered(symbol), message, centered(clear), stretch}, padding(16, 0)));
    observe(area, sources_, [=, this] {
        const Placeholder placeholder = emptyListPlaceholder(browser_, workbench_.context.session.openFailure());
        // While the library opens or the collection is unread, an empty list does not yet mean
        // that there are no recordings, so the area stays blank instead of saying so.
        const bool known = !workbench_.context.activity.facts().libraryOpening && browser_.collectionRead();
        setShown(area, browser_.visibleItems().empty());
        symbol->setSymbol(known ? placeholder.symbol : "");
        message->setText(known ? placeholder.title : "");
        // Qt calls a widget visible only if its parents are too, so refresh can ask this button
        // alone whether the message is up during a search.
        clear->setVisible(!text::isBlank(browser_.query()));
    });
    return area;
}

void LibrarySidebar::focusSearch() {
    // Someone who has gone to the search must not lose the focus to the list when its first rows
    // arrive.
    initialListFocus_ = false;
    search_->focus();
}

void LibrarySidebar::leaveSearch() {
    refresh(); // Ending the search may have brought the list back.
    if (list_->isVisible())
        list_->setFocus();
    else
        releaseFocus(search_);
}

void LibrarySidebar::refresh() {
    const std::size_t count = browser_.visibleItems().size();
    // The list that empties hands the focus to what takes its place, or else to its neighbour, also while a question
    // on the window has the keys: the message before it has been brought up to date.
    if (count == 0 && clearSearch_->isVisible())
        handFocus(list_, clearSearch_);
    // Comes after the handover above, since the focus has to be moved before the list is hidden.
    setShownKeepingFocus(list_, count > 0);
    resultCount_->showText(count == 0 || text::isBlank(browser_.query()) ? "" : fmt::format("{} 条结果", count));
    // The list takes the focus once, when it first has rows. The count is tested first so that an
    // empty list does not use up the flag; a query present at that moment does use it up, and the
    // focus stays put.
    if (count > 0 && std::exchange(initialListFocus_, false) && browser_.query().empty())
        list_->setFocus();
}

std::string LibrarySidebar::busyReason() const {
    // Tested first because a capture also makes isLibraryBusy true, and the general message would
    // hide the more exact one.
    if (captureActive(workbench_.context.activity.facts()))
        return "录音进行中，结束后可搜索";
    return isLibraryBusy() ? "正在更新资料库，请稍候" : "";
}

bool LibrarySidebar::isLibraryBusy() const {
    const ActivityFacts& facts = workbench_.context.activity.facts();
    return captureActive(facts) || facts.isMutating;
}

} // namespace orvane
