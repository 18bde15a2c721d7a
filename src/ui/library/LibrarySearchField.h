#pragma once

#include "ui/shell/Workbench.h"

namespace orvane {

class IconButton;
class TextField;

// The capsule that searches the library, with the menu of collections and sort orders at its end.
class LibrarySearchField : public QWidget {
public:
    // `leave` hands the keyboard on, after Return or Esc.
    LibrarySearchField(Workbench& workbench, const Action& leave);

    void focus();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void handleKeys(const Action& leave);
    void refresh();

    LibraryBrowser& browser_;
    TextField* field_;
    IconButton* clear_;
    IconButton* libraryMenu_;
};

} // namespace orvane
