#pragma once

#include "ui/shell/Workbench.h"

namespace orvane {

class Label;
class LibraryListView;
class LibrarySearchField;
class RecordingActions;

// The left side of the main window: search, the collection's name, running work, the list, and the footer.
class LibrarySidebar : public QWidget {
public:
    LibrarySidebar(Workbench& workbench, RecordingActions& actions);

    void focusSearch();

private:
    QWidget* makeSearchRow();
    QWidget* makeCollectionHeader();
    QWidget* makeEmptyMessage();
    void leaveSearch();
    void refresh();
    bool isLibraryBusy() const;
    // Why the search is unavailable, or nothing.
    std::string busyReason() const;

    Workbench& workbench_;
    LibraryBrowser& browser_;
    const Sources sources_;
    LibraryListView* list_;
    LibrarySearchField* search_;
    Label* resultCount_;
    // 清除搜索, which stands where the list was while nothing matches.
    QWidget* clearSearch_ = nullptr;
    bool initialListFocus_ = true;
};

} // namespace orvane
