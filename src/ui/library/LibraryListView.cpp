/*
 * Shows the browser's visible recordings and keeps Qt's selection and the browser's equal. Changes
 * in the browser or the activity come in through refresh, which reloads the rows and then applies
 * the browser's selection; choices made in the view go out through selectionChanged. refreshing_
 * keeps the two directions apart. The current row passes between Qt and heldCurrent_ as the focus
 * comes and goes, and a timer moves the playing mark.
 */
#include "ui/library/LibraryListView.h"

#include "app/Activity.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/Theme.h"
#include "ui/library/RecordingMenus.h"

#include <QContextMenuEvent>
#include <QScopedValueRollback>
#include <QScrollBar>

namespace orvane {

LibraryListView::LibraryListView(Workbench& workbench, RecordingActions& actions)
    : workbench_(workbench),
      browser_(workbench.context.browser),
      actions_(actions),
      rows_(new LibraryModel(this)),
      delegate_(new LibraryRow(*rows_, workbench, this)) {
    setModel(rows_);
    setItemDelegate(delegate_);
    setSelectionMode(ExtendedSelection);
    setVerticalScrollMode(ScrollPerPixel);
    setResizeMode(Adjust);
    verticalScrollBar()->setSingleStep(20);
    viewport()->setAttribute(Qt::WA_Hover);
    makeTransparent(this);

    // The mark has five bars, so at 180 ms a step it goes round in 900 ms. Only the current row is
    // repainted for a step, not the whole viewport, and currentRow finds it without the focus too.
    playingMarkTimer_.setInterval(180);
    playingMarkTimer_.callOnTimeout(this, [this] {
        delegate_->advancePlayingMark();
        update(currentRow());
    });
    observe(this, {&browser_, &workbench.context.activity}, [this] { refresh(); });
    observe(this, {&workbench.state}, [this] { followPlayer(); });
}

void LibraryListView::refresh() {
    // While this is set, selectionChanged does not write to the browser, so the selection applied
    // below is not reported back as a new choice. The guard restores the flag on every way out.
    const QScopedValueRollback guard(refreshing_, true);
    const ActivityFacts& facts = workbench_.context.activity.facts();
    setEnabledKeepingFocus(this, !facts.captureStartPending && !facts.savingCapture && !facts.isMutating);
    setAccessibleName(browser_.showDeleted() ? "最近删除" : browser_.favoritesOnly() ? "收藏" : "所有录音");

    // A copy, as query() returns a reference to the string that assign overwrites.
    const std::string previousQuery = rows_->query();
    rows_->assign(browser_.visibleItems(), browser_.found());
    // Without a query no row has a snippet, so Qt may measure one row for all; snippets make the
    // heights differ.
    setUniformItemSizes(rows_->query().empty());
    if (rows_->query() != previousQuery) {
        scrollToTop();
        // Forgetting the last id makes showSelection scroll to the selected recording again, even
        // if the selection is the same as before the query changed.
        scrolledTo_.reset();
    }
    // Comes last because a model reset in assign drops Qt's selection and current row.
    showSelection();
}

void LibraryListView::showSelection() {
    const auto wanted = browser_.listSelection();
    if (wanted != selectedIDs()) {
        QItemSelection selection;
        for (int row = 0; row < rows_->rowCount(); ++row) {
            // Neighbouring rows are joined into one range: if rows 2, 3, 4 and 7 are wanted, the
            // ranges are 2 to 4 and 7 to 7. The inner loop stops at row 5, which has then been
            // tested, so the outer step may pass over it.
            const int first = row;
            while (row < rows_->rowCount() && wanted.contains(rows_->item(row).id()))
                ++row;
            if (row > first)
                selection.select(rows_->index(first), rows_->index(row - 1));
        }
        if (!selection.isEmpty()) {
            // Must precede the select call below: setting the current index through the view also
            // selects that row alone, which would reduce a selection of several rows to one.
            placeCurrent(selection.first().topLeft());
        }
        selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }
    const auto& selectedID = browser_.selectedID();
    // Scrolls only when the selected id has changed, so a reload with the same selection leaves
    // the list where the user scrolled it.
    if (std::exchange(scrolledTo_, selectedID) != selectedID && selectedID)
        if (const auto row = browser_.visibleIndexOf(*selectedID))
            scrollTo(rows_->index(int(*row)));
}

void LibraryListView::placeCurrent(const QModelIndex& index) {
    if (!hasFocus()) {
        heldCurrent_ = index;
        return;
    }
    setAutoScroll(false); // A reload must not pull the list back to the selection.
    setCurrentIndex(index);
    setAutoScroll(true);
}

QModelIndex LibraryListView::currentRow() const {
    return currentIndex().isValid() ? currentIndex() : QModelIndex(heldCurrent_);
}

void LibraryListView::focusInEvent(QFocusEvent* event) {
    // Runs before the base class, which may pick a current row of its own when it finds none.
    // NoUpdate moves the current row without touching the selection.
    if (heldCurrent_.isValid() && !currentIndex().isValid()) {
        setAutoScroll(false);
        selectionModel()->setCurrentIndex(heldCurrent_, QItemSelectionModel::NoUpdate);
        setAutoScroll(true);
    }
    heldCurrent_ = QPersistentModelIndex();
    QListView::focusInEvent(event);
}

void LibraryListView::focusOutEvent(QFocusEvent* event) {
    if (const QModelIndex current = currentIndex(); current.isValid()) {
        heldCurrent_ = current;
        selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    }
    QListView::focusOutEvent(event);
}

void LibraryListView::followPlayer() {
    using enum WindowState::Player;
    const auto player = workbench_.state.player();
    setAccessibleDescription(player == playing ? "正在播放" : player == loaded ? "已载入播放器" : "");
    // With reduced motion the timer stays off and the mark stands still.
    if (player == playing && !theme().reduceMotion())
        playingMarkTimer_.start();
    else
        playingMarkTimer_.stop();
    viewport()->update();
}

std::set<Uuid> LibraryListView::selectedIDs() const {
    std::set<Uuid> ids;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            ids.insert(rows_->item(row).id());
    return ids;
}

void LibraryListView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QListView::selectionChanged(selected, deselected);
    viewport()->update(); // A row's hairline depends on the row below.
    if (!refreshing_)
        browser_.setListSelection(selectedIDs());
}

void LibraryListView::keyPressEvent(QKeyEvent* event) {
    if (isOneOf(event->key(), Qt::Key_Delete, Qt::Key_Backspace))
        deleteFromList();
    else
        QListView::keyPressEvent(event);
}

void LibraryListView::deleteFromList() {
    const auto action = browser_.showDeleted() ? RecordingRequest::Action::erase : RecordingRequest::Action::trash;
    if (const auto item = browser_.selectedItem())
        actions_.requestRecordingAction(action, item->id());
    else
        actions_.requestSelectedAction(action);
}

void LibraryListView::contextMenuEvent(QContextMenuEvent* event) {
    const bool byMouse = event->reason() == QContextMenuEvent::Mouse;
    // A menu asked for by keyboard belongs to the current row and opens at its centre; a click
    // beside the rows has no valid index and opens nothing.
    const QModelIndex index = byMouse ? indexAt(event->pos()) : currentIndex();
    if (!index.isValid())
        return;
    const QPoint position = byMouse ? event->globalPos() : viewport()->mapToGlobal(visualRect(index).center());
    popUpMenu(window(), position,
              [&](QMenu& menu) { fillRowMenu(menu, workbench_, actions_, rows_->item(index.row())); });
}

} // namespace orvane
