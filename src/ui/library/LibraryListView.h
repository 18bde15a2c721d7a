#pragma once

#include "ui/library/LibraryRows.h"

#include <QListView>
#include <QTimer>

namespace orvane {

class RecordingActions;

// The list of recordings. Its selection is the browser's.
class LibraryListView : public QListView {
public:
    LibraryListView(Workbench& workbench, RecordingActions& actions);

protected:
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void refresh();
    void showSelection();
    void followPlayer();
    void deleteFromList();
    std::set<Uuid> selectedIDs() const;
    // A reader takes the current row for the focus, so the list has one only while it has the focus; meanwhile the
    // row is held.
    void placeCurrent(const QModelIndex& index);
    QModelIndex currentRow() const;

    Workbench& workbench_;
    LibraryBrowser& browser_;
    RecordingActions& actions_;
    LibraryModel* rows_;
    LibraryRow* delegate_;
    QTimer playingMarkTimer_;
    std::optional<Uuid> scrolledTo_;
    QPersistentModelIndex heldCurrent_;
    bool refreshing_ = false;
};

} // namespace orvane
